#include "signal/MarkupEscape.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

namespace orvanel {
namespace {

struct Case {
    const char* text;
    const char* markup;
    const char* markdown;
    const char* oneLine;
};

const Case kCases[] = {
    {"EURUSD", "EURUSD", "EURUSD", "EURUSD"},
    {"", "", "", ""},
    {"EUR<b>X</b>", "EUR&lt;b&gt;X&lt;/b&gt;", "EUR\\<b\\>X\\<\\/b\\>", "EUR<b>X</b>"},
    {"<a href=\"http://e.example/\">m</a>",
     "&lt;a href=&quot;http://e.example/&quot;&gt;m&lt;/a&gt;",
     "\\<a href\\=\\\"http\\:\\/\\/e\\.example\\/\\\"\\>m\\<\\/a\\>",
     "<a href=\"http://e.example/\">m</a>"},
    // An entity stays the characters it is written with.
    {"A&amp;B 'q'", "A&amp;amp;B &#39;q&#39;", "A\\&amp\\;B \\'q\\'", "A&amp;B 'q'"},
    // Markdown's own marks, a list number and a heading at a line start.
    {"*x* _y_ [l](u) `c` ~s~ |t| 1. #h", "*x* _y_ [l](u) `c` ~s~ |t| 1. #h",
     "\\*x\\* \\_y\\_ \\[l\\]\\(u\\) \\`c\\` \\~s\\~ \\|t\\| 1\\. \\#h",
     "*x* _y_ [l](u) `c` ~s~ |t| 1. #h"},
    // Control characters: references in markup (line breaks and tabs stay), gone from one line.
    {"a\x07"
     "b\x1b"
     "c\x7f"
     "d",
     "a&#x7;b&#x1b;c&#x7f;d",
     "a\x07"
     "b\x1b"
     "c\x7f"
     "d",
     "abcd"},
    {"a\tb\nc\rd", "a\tb\nc\rd", "a\tb\nc\rd", "abcd"},
    // Outside ASCII nothing is touched but the C1 controls.
    {"\xe5\xbc\x80\xe5\xa4\x9a EUR\xc2\x9b", "\xe5\xbc\x80\xe5\xa4\x9a EUR&#x9b;",
     "\xe5\xbc\x80\xe5\xa4\x9a EUR\xc2\x9b", "\xe5\xbc\x80\xe5\xa4\x9a EUR"},
};

TEST(MarkupEscapeTest, EachReaderGetsTheTextBackLiterally) {
    for (const Case& c : kCases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EscapeMarkup(text), QString::fromUtf8(c.markup));
        EXPECT_EQ(EscapeMarkdown(text), QString::fromUtf8(c.markdown));
        EXPECT_EQ(WithoutControlCharacters(text), QString::fromUtf8(c.oneLine));
    }
    // NUL has no form any reader takes.
    EXPECT_EQ(EscapeMarkup(QStringView(u"a\0b", 3)), QStringLiteral("ab"));
    EXPECT_EQ(WithoutControlCharacters(QStringView(u"a\0b", 3)), QStringLiteral("ab"));
}

TEST(MarkupEscapeTest, AnXmlReaderReadsTheEscapedTextAsTheText) {
    // Every character an XML document may hold, the markup ones among them.
    QString text = QStringLiteral("<b>&amp;</b>\"'<![CDATA[x]]><!-- c --><?pi?>\t\n");
    for (char16_t c = 0x20; c < 0x7f; ++c) {
        text += QChar(c);
    }
    QXmlStreamReader reader(QStringLiteral("<body>") + EscapeMarkup(text) +
                            QStringLiteral("</body>"));
    ASSERT_TRUE(reader.readNextStartElement());
    EXPECT_EQ(reader.readElementText(), text);
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
}

}  // namespace
}  // namespace orvanel
