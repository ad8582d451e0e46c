/*
 * Pins how a list of mirror addresses is split, replaced, stepped through and saved. SetText and
 * ReplaceFromRefreshBody break lines at CR LF alone, while LoadFile also breaks at a lone CR or
 * LF, so the same bytes can give different lines by route. A refused refresh body comes back as a
 * reason string, whereas file trouble is thrown as Error. The server index is held apart from the
 * lines and may point outside them until AdvanceMirror wraps it.
 */
#include "feed/MirrorList.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <climits>
#include <fstream>
#include <sstream>

#include "base/Error.h"

namespace orvanel {
namespace {

using Lines = std::vector<std::string>;

// Each test gets a directory of its own, removed with its contents when dir_ is destroyed.
class MirrorFile : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes to an invalid
    // directory.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    std::string Path(const std::string& name = "server.txt") const {
        return dir_.path().toStdString() + "/" + name;
    }

    static void Write(const std::string& path, const std::string& data) {
        // Binary mode keeps CR and LF as given; text mode on Windows would turn LF into CR LF and
        // spoil the byte checks.
        std::ofstream out(path, std::ios::binary);
        out << data;
    }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    QTemporaryDir dir_;
};

// The index goes in unchecked, which lets the tests start from negative or too large positions.
MirrorList ListOf(Lines lines, int index = 0) {
    MirrorList list;
    list.SetLines(std::move(lines));
    list.SetServerIndex(index);
    return list;
}

TEST(MirrorUrls, BaseAndCut) {
    EXPECT_EQ(MirrorBaseUrl("srv1/webservice/server.php"), "srv1");
    // The cut falls at the first "/webservice", so a repeated part goes with the rest.
    EXPECT_EQ(MirrorBaseUrl("http://a.example/x/webservice/webservice"), "http://a.example/x");
    EXPECT_EQ(MirrorBaseUrl("http://a.example"), "http://a.example");
    // Matching is case sensitive: "/WebService/" is left in place, and so is an upper-case closing
    // tag in CutAtIframe below.
    EXPECT_EQ(MirrorBaseUrl("http://a.example/WebService/"), "http://a.example/WebService/");
    EXPECT_EQ(MirrorBaseUrl(""), "");

    EXPECT_EQ(CutAtIframe("a\r\nb</iframe>c</iframe>"), "a\r\nb");
    EXPECT_EQ(CutAtIframe("</iframe>rest"), "");
    EXPECT_EQ(CutAtIframe("a</IFRAME>b"), "a</IFRAME>b");
}

TEST(MirrorIndex, CurrentLineOutsideTheListIsEmpty) {
    const Lines three = {"http://a", "http://b/webservice/server.php", "http://c"};
    // Index 3 is one past the end of three lines. Both negative and too large values must give
    // empty strings rather than reach into the vector.
    const struct {
        Lines lines;
        int index;
        const char* line;
        const char* base;
    } cases[] = {
        {three, 0, "http://a", "http://a"},
        {three, 1, "http://b/webservice/server.php", "http://b"},
        {three, 3, "", ""},
        {three, -1, "", ""},
        {three, INT_MIN, "", ""},
        {{}, 0, "", ""},
    };
    for (const auto& c : cases) {
        const MirrorList list = ListOf(c.lines, c.index);
        EXPECT_EQ(list.CurrentLine(), c.line) << c.index;
        EXPECT_EQ(list.CurrentBase(), c.base) << c.index;
    }
}

TEST(MirrorIndex, AdvanceWrapsAround) {
    // The next index is (index + 1) modulo the count, brought up to zero or more: 7 of 3 gives 8
    // mod 3 = 2, and -2 gives -1, which wraps to 2. INT_MAX must not overflow on the way:
    // 2147483648 mod 3 is 2. An empty list gives 0 and must not divide by its count.
    const struct {
        int count;
        int index;
        int next;
    } cases[] = {
        {3, 0, 1},  {3, 2, 0},  {3, 7, 2},  {1, 0, 0},       {0, 0, 0},       {0, 5, 0},
        {0, -4, 0}, {3, -2, 2}, {3, -1, 0}, {3, INT_MAX, 2}, {3, INT_MIN, 2},
    };
    for (const auto& c : cases) {
        MirrorList list = ListOf(Lines(static_cast<size_t>(c.count), "http://m"), c.index);
        list.AdvanceMirror();
        EXPECT_EQ(list.ServerIndex(), c.next) << c.count << " lines, index " << c.index;
    }
}

TEST(MirrorText, SplittingRules) {
    EXPECT_EQ(MirrorList::SplitLinesAnyBreak("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
    // LF CR is two breaks, unlike CR LF, hence the empty line between a and b. The break at the
    // very end adds no line.
    EXPECT_EQ(MirrorList::SplitLinesAnyBreak("a\n\rb\r\n"), (Lines{"a", "", "b"}));
    EXPECT_EQ(MirrorList::SplitLinesAnyBreak(""), Lines{});
    // A lone LF or CR is ordinary text here and stays inside the line.
    EXPECT_EQ(MirrorList::SplitLinesCrLf("a\nb\rc\r\nd\r\n"), (Lines{"a\nb\rc", "d"}));
    EXPECT_EQ(MirrorList::SplitLinesCrLf("\r\n"), Lines{""});
}

TEST(MirrorText, TextComesBackAsItWasSet) {
    const struct {
        const char* text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"http://a", {"http://a"}},
        {"http://a\r\n", {"http://a"}},
        {"http://a\r\nhttp://b", {"http://a", "http://b"}},
        {"http://a\r\n\r\n", {"http://a", ""}},
        {"http://a\nhttp://b\n", {"http://a\nhttp://b\n"}},
        {"\r\n", {""}},
    };
    for (const auto& c : cases) {
        MirrorList list;
        list.SetText(c.text);
        EXPECT_EQ(list.Lines(), c.lines) << c.text;
        EXPECT_EQ(list.Count(), static_cast<int>(c.lines.size()));
        EXPECT_EQ(list.Text(), c.text);
    }
}

TEST(MirrorRefresh, IframeBodyGivesTwoLines) {
    MirrorList list = ListOf({"http://old1", "http://old2", "http://old3"}, 2);
    // An empty result means the body was accepted. Whatever follows the closing tag is dropped
    // before the lines are checked.
    EXPECT_EQ(
        list.ReplaceFromRefreshBody("http://line1\r\nhttp://line2</iframe><script>x</script>"), "");
    EXPECT_EQ(list.Lines(), (Lines{"http://line1", "http://line2"}));
    EXPECT_EQ(list.ServerIndex(), 2);  // kept, though now outside the shorter list
    EXPECT_EQ(list.CurrentLine(), "");
}

TEST(MirrorRefresh, AcceptedBodies) {
    const struct {
        const char* body;
        Lines lines;
    } cases[] = {
        {"http://a", {"http://a"}},
        {"HTTPS://a/webservice/server.php\r\n", {"HTTPS://a/webservice/server.php"}},
        {"http://a\r\n\r\nhttps://b\r\n", {"http://a", "", "https://b"}},
        {"http://a\nhttp://b\n", {"http://a\nhttp://b\n"}},
    };
    for (const auto& c : cases) {
        MirrorList list = ListOf({"http://old"});
        EXPECT_EQ(list.ReplaceFromRefreshBody(c.body), "") << c.body;
        EXPECT_EQ(list.Lines(), c.lines) << c.body;
    }
}

TEST(MirrorRefresh, BadBodiesKeepTheList) {
    // 206 characters, of which the reason may quote only the first 80.
    const std::string longLine = "<html>" + std::string(200, 'x');
    // One bad line refuses the whole body, even after a good one. A body of line breaks alone
    // counts as empty, as does one cut to nothing at the tag. In the quoted line, control
    // characters such as tab and LF become blanks.
    const struct {
        std::string body;
        std::string inReason;
    } cases[] = {
        {"", "empty"},
        {"\r\n\r\n", "empty"},
        {"</iframe>http://a", "empty"},
        {"<!DOCTYPE html>\r\n<html><body>Service Unavailable</body></html>", "'<!DOCTYPE html>'"},
        {"http://a\r\nNot Found", "'Not Found'"},
        {"http://", "'http://'"},
        {"ftp://a", "'ftp://a'"},
        {" http://a", "' http://a'"},
        {"srv1/webservice/server.php", "'srv1/webservice/server.php'"},
        {"bad\tline\nmore", "'bad line more'"},
        {longLine, "'" + longLine.substr(0, 80) + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        MirrorList list = ListOf({"http://a", "http://b"}, 1);
        const std::string before = list.Text();
        const std::string reason = list.ReplaceFromRefreshBody(c.body);
        EXPECT_NE(reason.find(c.inReason), std::string::npos) << reason;
        // Holds for the 206-character line too, so the reason stays short whatever the server
        // sent.
        EXPECT_LT(reason.size(), 160u);
        EXPECT_EQ(list.Text(), before);
        EXPECT_EQ(list.ServerIndex(), 1);
    }
}

TEST_F(MirrorFile, LoadAcceptsAnyLineBreak) {
    Write(Path(), "http://a\r\nhttp://b\nhttp://c\rhttp://d");
    MirrorList list;
    // Set while the list is still empty: neither this call nor the load may clamp or reset it.
    list.SetServerIndex(3);
    list.LoadFile(Path());
    EXPECT_EQ(list.Lines(), (Lines{"http://a", "http://b", "http://c", "http://d"}));
    // The mixed breaks are joined again with CR LF, and no final break appears because the file
    // had none.
    EXPECT_EQ(list.Text(), "http://a\r\nhttp://b\r\nhttp://c\r\nhttp://d");
    EXPECT_EQ(list.ServerIndex(), 3);
}

TEST_F(MirrorFile, MissingFileIsAnError) {
    MirrorList list = ListOf({"http://a"});
    try {
        list.LoadFile(Path());
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + Path());
    }
    // The failed load must leave the earlier lines in place.
    EXPECT_EQ(list.Lines(), Lines{"http://a"});
    // A directory exists but is no readable file, and must be refused as well.
    EXPECT_THROW(list.LoadFile(dir_.path().toStdString()), Error);
}

TEST_F(MirrorFile, SavedBytesFollowTheBody) {
    // Saving writes the accepted text byte for byte, including a final CR LF left before the tag.
    // Loading splits at lone breaks too, so the second save turns them into CR LF: "a\nb\n" is
    // saved as it is, then as "a\r\nb\r\n".
    const struct {
        const char* body;
        int count;
        const char* saved;
        Lines reloaded;
        const char* resaved;
    } cases[] = {
        {"http://a\r\nhttp://b",
         2,
         "http://a\r\nhttp://b",
         {"http://a", "http://b"},
         "http://a\r\nhttp://b"},
        {"http://a\r\nhttp://b\r\n</iframe>x",
         2,
         "http://a\r\nhttp://b\r\n",
         {"http://a", "http://b"},
         "http://a\r\nhttp://b\r\n"},
        // A bare-LF body is one line until it has been saved and loaded again.
        {"http://a\nhttp://b\n",
         1,
         "http://a\nhttp://b\n",
         {"http://a", "http://b"},
         "http://a\r\nhttp://b\r\n"},
        {"http://a\rhttp://b",
         1,
         "http://a\rhttp://b",
         {"http://a", "http://b"},
         "http://a\r\nhttp://b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        MirrorList list;
        ASSERT_EQ(list.ReplaceFromRefreshBody(c.body), "");
        EXPECT_EQ(list.Count(), c.count);
        list.SaveFile(Path());
        EXPECT_EQ(Read(Path()), c.saved);

        // A fresh list, so that the lines can come only from the file.
        MirrorList again;
        again.LoadFile(Path());
        EXPECT_EQ(again.Lines(), c.reloaded);
        again.SaveFile(Path());
        EXPECT_EQ(Read(Path()), c.resaved);
    }
}

TEST_F(MirrorFile, UnwritablePlaceIsAnError) {
    // A regular file stands where a directory is needed, so the save fails whatever rights the
    // user running the tests has.
    Write(Path("blocker"), "x");
    EXPECT_THROW(ListOf({"http://a"}).SaveFile(Path("blocker") + "/server.txt"), Error);
}

}  // namespace
}  // namespace orvanel
