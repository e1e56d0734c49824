/*
 * Checks a Pascal syntax highlighter at two levels. The static scan runs on single lines, with the
 * comment state passed in and read back, so a block comment can open in one case and close in
 * another. A real QTextDocument is then highlighted to show that this state travels from block to
 * block, and that an edit takes effect in the block below it.
 */
#include "kit/ui/pascal_highlighter.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace kit::ui;
using Token = PascalHighlighter::Token;
using Span = PascalHighlighter::Span;

namespace {

TEST(PascalHighlighter, ScanFindsTokensOfOneLine)
{
    using S = PascalHighlighter::State;
    struct Case {
        const char* line;
        int stateIn;
        // Start, length and token, counted in QString characters, not UTF-8 bytes: in "Процедура1
        // do" the keyword starts at 11, after ten characters and a blank. A number stops before a
        // dot with no digit after it, so "1..5" gives two spans of length 1.
        QList<Span> spans;
        int stateOut;
    } cases[] = {
        {"BEGIN x := 1; End;", S::Normal,
         {{0, 5, Token::Keyword}, {11, 1, Token::Number}, {14, 3, Token::Keyword}}, S::Normal},
        {"s := 'it''s end';", S::Normal, {{5, 11, Token::String}}, S::Normal},
        {"s := 'open", S::Normal, {{5, 5, Token::String}}, S::Normal},
        {"c := #13#$0A;", S::Normal, {{5, 3, Token::String}, {8, 4, Token::String}}, S::Normal},
        {"x := $FF + 1.5e-3 + 2.", S::Normal,
         {{5, 3, Token::Number}, {11, 6, Token::Number}, {20, 1, Token::Number}}, S::Normal},
        {"a: array[1..5] of integer;", S::Normal,
         {{3, 5, Token::Keyword}, {9, 1, Token::Number}, {12, 1, Token::Number}, {15, 2, Token::Keyword}},
         S::Normal},
        {"x; // begin end", S::Normal, {{3, 12, Token::Comment}}, S::Normal},
        {"{ begin } end", S::Normal, {{0, 9, Token::Comment}, {10, 3, Token::Keyword}}, S::Normal},
        {"if { open", S::Normal, {{0, 2, Token::Keyword}, {3, 6, Token::Comment}}, S::BraceComment},
        {"still } then", S::BraceComment, {{0, 7, Token::Comment}, {8, 4, Token::Keyword}}, S::Normal},
        {"(*) still", S::Normal, {{0, 9, Token::Comment}}, S::ParenComment},
        {"} x *) do", S::ParenComment, {{0, 6, Token::Comment}, {7, 2, Token::Keyword}}, S::Normal},
        {"'{not a comment}' beginning", S::Normal, {{0, 17, Token::String}}, S::Normal},
        {"Процедура1 do", S::Normal, {{11, 2, Token::Keyword}}, S::Normal},
    };
    for (const auto& c : cases) {
        // scan overwrites its state argument, so it gets a copy: "if { open" goes in as Normal and
        // comes out as BraceComment.
        int state = c.stateIn;
        EXPECT_EQ(PascalHighlighter::scan(QString::fromUtf8(c.line), state), c.spans) << c.line;
        EXPECT_EQ(state, c.stateOut) << c.line;
    }
}

TEST(PascalHighlighter, CommentStateCarriesAcrossLinesOfADocument)
{
    QTextDocument doc(QStringLiteral("begin\n{ first\nsecond }\nend."));
    PascalHighlighter highlighter(&doc);
    highlighter.rehighlight();  // the first pass would otherwise wait for the event loop
    const QTextCharFormat comment = highlighter.format(Token::Comment);
    const QTextCharFormat keyword = highlighter.format(Token::Keyword);

    // A syntax highlighter leaves its colours in each block's layout, not in the document's own
    // character formats, so they are read from there.
    auto formatsOf = [&](int blockNo) { return doc.findBlockByNumber(blockNo).layout()->formats(); };
    ASSERT_EQ(formatsOf(0).size(), 1);
    EXPECT_EQ(formatsOf(0).at(0).format, keyword);
    ASSERT_EQ(formatsOf(2).size(), 1);
    EXPECT_EQ(formatsOf(2).at(0).format, comment);
    EXPECT_EQ(formatsOf(2).at(0).length, 8);
    ASSERT_EQ(formatsOf(3).size(), 1);
    EXPECT_EQ(formatsOf(3).at(0).format, keyword);

    // Closing the comment early re-highlights the following lines.
    QTextCursor cursor(doc.findBlockByNumber(1));
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(QStringLiteral(" }"));
    EXPECT_EQ(doc.findBlockByNumber(2).userState(), PascalHighlighter::Normal);
}

}  // namespace
