/*
 * Checks work deferred until a window has painted, and the two-step filling of a text editor built
 * around that idea. Callbacks set local flags or counters, and the tests spin the event loop until
 * these change or a wait ends. Both the shown and the never-shown path are covered, as is
 * destroying the widget while work is still pending.
 */
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QWidget>
#include <memory>

#include "app/AfterFirstPaint.h"
#include "app/NewestLinesFirst.h"

namespace orvanel {
namespace {

TEST(AfterFirstPaint, RunsOnceThePaintIsDoneOrAtTheLimit) {
    // Painted: the limit is far off, so only the paint can have let it run.
    {
        QWidget window;
        int runs = 0;
        RunAfterFirstPaint(window, 600000, [&runs] { ++runs; });
        // With the window not yet shown, a pass of the event loop must not be enough to run the
        // callback.
        QCoreApplication::processEvents();
        EXPECT_EQ(runs, 0);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(QTest::qWaitFor([&runs] { return runs > 0; }, 10000));
        // A second paint must not run the callback again, so the count stays at 1.
        window.update();
        QTest::qWait(50);
        EXPECT_EQ(runs, 1);
    }
    // Never shown: the limit lets it run.
    {
        QWidget window;
        int runs = 0;
        RunAfterFirstPaint(window, 20, [&runs] { ++runs; });
        ASSERT_TRUE(QTest::qWaitFor([&runs] { return runs > 0; }, 10000));
        QTest::qWait(50);
        EXPECT_EQ(runs, 1);
    }
    // Gone first: nothing runs.
    {
        bool ran = false;
        auto window = std::make_unique<QWidget>();
        RunAfterFirstPaint(*window, 20, [&ran] { ran = true; });
        window.reset();
        // Waits past the 20 ms limit, so a timer that outlived the window would show up in ran.
        QTest::qWait(50);
        EXPECT_FALSE(ran);
    }
}

QString Lines(int count) {
    QStringList lines;
    for (int i = 1; i <= count; ++i) {
        lines << QString("line %1").arg(i);
    }
    return lines.join(u'\n');
}

TEST(NewestLinesFirst, TheWholeTextFollowsThePaintOfItsNewestLines) {
    // Shown and painted, as the window at start-up; never shown, as a window started in the tray.
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "never shown");
        QPlainTextEdit editor;
        editor.setMaximumBlockCount(500);
        bool filled = false;
        ShowNewestLinesFirst(Lines(600), editor, 500, 40, [&filled] { filled = true; });
        EXPECT_EQ(editor.blockCount(), 40);
        // Of 600 lines the newest 40 are 561 to 600.
        EXPECT_EQ(editor.document()->firstBlock().text(), QStringLiteral("line 561"));
        EXPECT_TRUE(editor.isReadOnly());
        // A line that comes in meanwhile stays the newest.
        editor.appendPlainText(QStringLiteral("meanwhile"));
        if (shown) {
            editor.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        }
        ASSERT_TRUE(QTest::qWaitFor([&filled] { return filled; }, 5000));
        EXPECT_EQ(editor.blockCount(), 500);
        // The 600 lines plus the appended one make 601; keeping 500 drops 1 to 101, leaving 102 to
        // 600 and "meanwhile".
        EXPECT_EQ(editor.document()->firstBlock().text(), QStringLiteral("line 102"));
        EXPECT_EQ(editor.document()->lastBlock().text(), QStringLiteral("meanwhile"));
        EXPECT_FALSE(editor.isReadOnly());
        EXPECT_EQ(editor.document()->defaultFont(), editor.font());
    }
}

TEST(NewestLinesFirst, AShortTextIsSetAtOnce) {
    QPlainTextEdit editor;
    editor.setReadOnly(false);
    bool filled = false;
    ShowNewestLinesFirst(Lines(40), editor, 500, 40, [&filled] { filled = true; });
    // Exactly 40 lines meet the first-step size of 40, so no second step follows: the editor stays
    // writable and the callback is not called.
    EXPECT_EQ(editor.toPlainText(), Lines(40));
    EXPECT_FALSE(editor.isReadOnly());
    EXPECT_FALSE(filled);
}

TEST(NewestLinesFirst, AnEditorThatGoesFirstTakesTheWorkWithIt) {
    auto editor = std::make_unique<QPlainTextEdit>();
    ShowNewestLinesFirst(Lines(5000), *editor, 5000, 40, [] { FAIL() << "filled after the end"; });
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    editor.reset();
    QTest::qWait(50);
}

}  // namespace
}  // namespace orvanel
