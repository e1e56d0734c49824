// How long operations (downloads, imports, price rebuilds) report to the main window: protocol
// rows, the one progress bar, message boxes and turns of the event loop. Every member may be
// empty; the operation then simply does not report that kind of thing.
#pragma once

#include <QString>
#include <functional>

struct ProgressSink {
    // Protocol kinds of the main window's progress protocol.
    enum Kind {
        NewRow = 0,      // a new protocol row with the text
        RowDone = 1,     // the last row done
        RowFailed = 2,   // the last row failed; the text is its status (the error message)
        RowStatus = 3,   // the text goes into the status column of the last row
        RowRename = 4,   // the last row gets the text as its caption
    };

    std::function<void(int kind, const QString& text)> logProgress;
    // The main progress bar: position and maximum (maximum 0 hides the bar's range).
    std::function<void(int position, int maximum)> progressBar;
    // Lets the event loop run.
    std::function<void()> processEvents;
    // A message box with the error icon, captioned with the application title.
    std::function<void(const QString& text)> errorBox;
    // Whether the person asked to stop the operation ("Отмена" beside the progress); an
    // operation that can stop asks it between its pieces of work.
    std::function<bool()> cancelRequested;
    // The operation can stop now (true) or no longer (false): the window offers "Отмена" only
    // while it can; offering it again forgets an earlier request.
    std::function<void(bool on)> offerCancel;

    void log(int kind, const QString& text = {}) const
    {
        if (logProgress)
            logProgress(kind, text);
    }
    void bar(int position, int maximum) const
    {
        if (progressBar)
            progressBar(position, maximum);
    }
    void events() const
    {
        if (processEvents)
            processEvents();
    }
    bool cancelled() const { return cancelRequested && cancelRequested(); }
    void cancellable(bool on) const
    {
        if (offerCancel)
            offerCancel(on);
    }
    void error(const QString& text) const
    {
        if (errorBox)
            errorBox(text);
    }
};
