// Syntax highlighting for the program's Pascal scripts: reserved words, strings and
// character codes, comments ({...}, (*...*), // to the end of the line) and numbers.
#pragma once

#include <QList>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace kit::ui {

class PascalHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    enum class Token { Keyword, String, Comment, Number };
    struct Span {
        int start;
        int length;
        Token token;
        bool operator==(const Span&) const = default;
    };
    // Line states: what an unfinished comment of the previous line still holds open.
    enum State : int { Normal = 0, BraceComment = 1, ParenComment = 2 };

    explicit PascalHighlighter(QTextDocument* document);

    // The spans of one line that starts in `state` (Normal, BraceComment, ParenComment);
    // `state` becomes the state at the line's end.
    static QList<Span> scan(const QString& line, int& state);
    static bool isKeyword(const QString& word);

    QTextCharFormat format(Token token) const;

protected:
    void highlightBlock(const QString& text) override;

private:
    QTextCharFormat m_formats[4];
};

}  // namespace kit::ui
