// The client under a locale whose decimal separator is a comma. The payload writes its numbers
// with "." whatever the locale; the window must still show lamps, step the ledger and write alarm
// lines, while the per-lamp value it shows keeps the user's comma.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <clocale>
#include <memory>
#include <string>

#include "GuiFixture.h"
#include "SoapMirror.h"
#include "app/TForm1.h"

namespace orvanel {
namespace {

using guitest::LedgerCount;

constexpr const char* kLanguageFile =
    "help=help.txt\r\n"
    "ea_help=ea.txt\r\n"
    "ptb=BUY \r\n"
    "pts=SELL \r\n"
    "ptc=CLOSE \r\n"
    "pri= at \r\n"
    "tm= on \r\n";

template <typename Widget>
Widget* Child(TForm1& form, const char* name) {
    Widget* widget = guitest::FindControl<Widget>(form, name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Lit lamps of the long row (Image1 ... Image8) as a string of 0 and 1.
std::string LongLampsLit(TForm1& form) {
    std::string pattern;
    for (int k = 1; k <= 8; ++k) {
        const QLabel* lamp = Child<QLabel>(form, ("Image" + std::to_string(k)).c_str());
        pattern += lamp && lamp->property(TForm1::kImageIndexProperty).toInt() == 1 ? '1' : '0';
    }
    return pattern;
}

TEST(DecimalCommaLocale, PollShowsLampsStepsTheLedgerAndLogsAlarms) {
    // The switch must have taken effect, or this test would run in "C" and prove nothing.
    ASSERT_EQ(QLocale::system().decimalPoint(), QStringLiteral(","));
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string appDir = dir.path().toStdString() + "/";
    guitest::SoapMirror mirror;
    guitest::SignalClock clock;
    mirror.SetPayload(clock.Payload({{"EURUSD", "0.0000"}}));
    ASSERT_TRUE(guitest::WriteAppFiles(appDir, kLanguageFile, "Help\r\n", mirror.BaseUrl()));
    guitest::RecordingSink sink;
    AppEnvironment env;
    env.appDir = appDir;
    env.dataDir = appDir;
    env.settingsPath = appDir + "orvanel.INI";
    env.messages = &sink;
    env.playSound = [](const std::string&) {};
    env.fetchTimeouts = {2000, 2000, 2000};
    env.pollTimeouts = {2000, 2000, 2000};

    auto form = guitest::StartWindow(env, 10000);
    // The field keeps its design text until the slider moves; it must still read as 0.03125.
    EXPECT_EQ(Child<QLineEdit>(*form, "Edit1")->text(), QStringLiteral("0.03125"));
    Child<QComboBox>(*form, "ComboBox1")->setCurrentIndex(3);

    // x = 3 × 0.03125 = 0.09375: 0.2 lights six lamps and steps EURUSD to 1; -0.1 steps GBPUSD
    // to -1.
    mirror.SetPayload(clock.Payload({{"EURUSD", "0.2000"}, {"GBPUSD", "-0.1000"}}));
    ASSERT_TRUE(guitest::PollOnce(*form, 10000));
    EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
    EXPECT_EQ(Child<QLabel>(*form, "Label9")->text(), QStringLiteral("0.2000"));
    EXPECT_EQ(LongLampsLit(*form), "11111100");
    const QStringList lines =
        Child<QPlainTextEdit>(*form, "Memo1")->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("BUY EURUSD at ")));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("SELL GBPUSD at ")));
    const std::string ledger = guitest::ReadBytes(appDir + "ord.bin");
    ASSERT_EQ(ledger.size(), 2400u);
    EXPECT_EQ(LedgerCount(ledger, 0), 1);
    EXPECT_EQ(LedgerCount(ledger, 1), -1);
    EXPECT_EQ(guitest::ReadBytes(appDir + "error_log.txt"), "");
    EXPECT_TRUE(sink.errors.isEmpty()) << sink.errors.join(u'\n').toStdString();

    // Once the slider moves, the field shows the user's comma and still reads back: at 0.05 per
    // lamp, 0.2 lights four lamps.
    Child<QSlider>(*form, "TrackBar1")->setValue(40);
    EXPECT_EQ(Child<QLineEdit>(*form, "Edit1")->text(), QStringLiteral("0,05"));
    mirror.SetPayload(clock.Payload({{"EURUSD", "0.2000"}, {"GBPUSD", "-0.1000"}}));
    ASSERT_TRUE(guitest::PollOnce(*form, 10000));
    EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
    EXPECT_EQ(LongLampsLit(*form), "11110000");
}

}  // namespace
}  // namespace orvanel

int main(int argc, char** argv) {
    return orvanel::guitest::RunGuiTests(argc, argv, "de_DE.UTF-8");
}
