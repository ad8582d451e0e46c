// Peak resident memory of the client while it takes what a broken or hostile mirror sends, and
// what such replies leave behind. A session (no window) with one terminal and the history store
// polls a mirror that runs in a child process, so the figure is the client's alone.
//
//   bench_reply_memory --case wide|records|entity [--polls N] [--records N]
//
// wide:    each reply is about 8 MB (under the body limit) of empty XML elements before the
//          result, which holds two ordinary records.
// records: each reply holds --records records (20,000 by default) whose symbols are new at
//          every poll.
// entity:  each reply (about 64 KiB) declares an internal entity of 4,000 characters in a DTD
//          and uses it 16,000 times in the result, 64 million characters once expanded.
//
// Prints one line of key=value pairs: the peak resident size (getrusage), the resident size at
// the end, the polls accepted, the files in the terminal's files folder after the polls and
// after the shutdown, and the size of history.db.
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "feed/HttpClient.h"
#include "feed/PollEngine.h"
#include "session/Session.h"

namespace {

constexpr std::size_t kWideBytes = 8 * 1000 * 1000;

std::string MarketTime(int poll) {
    // An hour ago plus a minute per poll: in the past, and new at every poll.
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-3600 + 60 * poll);
    return at.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss")).toStdString();
}

std::string Record(const std::string& symbol, const std::string& time) {
    return "(Symbol=" + symbol + ",Signal=0.25,Price=1.2345,Time=" + time + ",Digits=5)";
}

// prolog: what stands between the XML declaration and the envelope.
std::string Envelope(const std::string& before, const std::string& payload,
                     const std::string& prolog = {}) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + prolog +
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<SOAP-ENV:Body><ns1:SignalResponse xmlns:ns1=\"urn:HelloWorld\">" +
           before + "<return>" + payload +
           "</return></ns1:SignalResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A document type declaration is legal XML; a reader that expands its entities turns this
// reply of 64 KiB into 64 million characters.
std::string EntityReply(const std::string& time) {
    std::string uses;
    for (int i = 0; i < 16000; ++i) {
        uses += "&e;";
    }
    return Envelope(
        {}, Record("EURUSD", time) + uses,
        "<!DOCTYPE SOAP-ENV:Envelope [<!ENTITY e \"" + std::string(4000, 'x') + "\">]>");
}

std::string Reply(const std::string& which, int poll, int records) {
    const std::string time = MarketTime(poll);
    if (which == "entity") {
        return EntityReply(time);
    }
    if (which == "wide") {
        std::string empty;
        empty.reserve(kWideBytes);
        while (empty.size() + 4 <= kWideBytes) {
            empty += "<a/>";
        }
        return Envelope(empty, Record("EURUSD", time) + Record("GBPUSD", time));
    }
    std::string payload;
    payload.reserve(static_cast<std::size_t>(records) * 70);
    for (int i = 0; i < records; ++i) {
        // Six characters, new at every poll: "Z" and five digits of a running number.
        char symbol[16];
        std::snprintf(symbol, sizeof symbol, "Z%05d", (poll * records + i) % 100000);
        payload += Record(symbol, time);
    }
    return Envelope({}, payload);
}

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int CountFiles(const std::string& dir) {
    return static_cast<int>(
        QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::Hidden).size());
}

// The mirror: a child process started before any thread of the client exists.
pid_t StartMirror(const std::string& which, int records, int& port) {
    int ports[2];
    if (::pipe(ports) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child != 0) {
        ::close(ports[1]);
        if (::read(ports[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
            port = 0;
        }
        ::close(ports[0]);
        return child;
    }
    ::close(ports[0]);
    httplib::Server server;
    int poll = 0;
    server.Post("/webservice/server.php",
                [&](const httplib::Request&, httplib::Response& response) {
                    response.set_content(Reply(which, poll++, records), "text/xml");
                });
    int bound = server.bind_to_any_port("127.0.0.1");
    server.Get("/webservice/server.txt", [bound](const httplib::Request&, httplib::Response& r) {
        r.set_content("http://127.0.0.1:" + std::to_string(bound) + "\r\n", "text/plain");
    });
    if (::write(ports[1], &bound, sizeof bound) != static_cast<ssize_t>(sizeof bound)) {
        ::_exit(1);
    }
    ::close(ports[1]);
    server.listen_after_bind();
    ::_exit(0);
}

bool WaitFor(orvanel::Session& session, int limitMs) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (session.PollingStarted() && !session.PollInFlight()) {
            loop.quit();
        }
    });
    check.start(5);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return session.PollingStarted() && !session.PollInFlight();
}

}  // namespace

int main(int argc, char** argv) {
    std::string which = "wide";
    int polls = 4;
    int records = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--case") {
            which = argv[i + 1];
        } else if (option == "--polls") {
            polls = std::atoi(argv[i + 1]);
        } else if (option == "--records") {
            records = std::atoi(argv[i + 1]);
        }
    }
    if (which != "wide" && which != "records" && which != "entity") {
        std::fprintf(stderr, "usage: %s --case wide|records|entity [--polls N] [--records N]\n",
                     argv[0]);
        return 2;
    }
    int port = 0;
    const pid_t mirror = StartMirror(which, records, port);
    if (mirror <= 0 || port == 0) {
        std::fprintf(stderr, "the mirror did not start\n");
        return 1;
    }

    QCoreApplication app(argc, argv);
    orvanel::InitHttpGlobal();
    QTemporaryDir directory;
    const std::string appDir = directory.path().toStdString() + "/";
    const std::string terminalDir = appDir + "mt4";
    const std::string filesDir = terminalDir + "/experts/files";
    QDir().mkpath(QString::fromStdString(filesDir));
    {
        std::ofstream servers(appDir + "server.txt");
        servers << "http://127.0.0.1:" << port << "\r\n";
        // The start-up reads the terminal from the settings file.
        std::ofstream settings(appDir + "orvanel.INI");
        settings << "[Form]\r\nmt4-path=" << terminalDir << "\r\n";
    }
    orvanel::SessionEnvironment env;
    env.appDir = appDir;
    env.settingsPath = appDir + "orvanel.INI";
    env.pollIntervalMs = 24 * 60 * 60 * 1000;
    env.pollTimeouts = {20000, 20000, 20000};
    int accepted = 0;
    int result = 0;
    int filesAfterPolls = 0;
    {
        orvanel::Session session(env);
        // Every accepted reply ends in a refresh of the selected symbol's view (a reply is
        // accepted only with records, so the list has a selection); nothing else refreshes here.
        QObject::connect(&session, &orvanel::Session::viewChanged, [&accepted] { ++accepted; });
        session.Start();
        // The start-up's own poll is the first of them.
        if (!WaitFor(session, 60000)) {
            result = 1;
        }
        for (int i = 1; i < polls && result == 0; ++i) {
            session.Poll();
            if (!WaitFor(session, 60000)) {
                result = 1;
            }
        }
        filesAfterPolls = CountFiles(filesDir);
        session.ShutDown();
    }
    const long peak = PeakKb();
    const long resident = ResidentKb();
    const qint64 history = QFileInfo(QString::fromStdString(appDir + "history.db")).size();
    std::printf(
        "case=%s polls=%d accepted=%d peak_rss_mb=%.1f end_rss_mb=%.1f files_after_polls=%d "
        "files_after_exit=%d history_db_kb=%lld status=%s\n",
        which.c_str(), polls, accepted, static_cast<double>(peak) / 1024.0,
        static_cast<double>(resident) / 1024.0, filesAfterPolls, CountFiles(filesDir),
        static_cast<long long>(history / 1024), result == 0 ? "ok" : "timeout");
    ::kill(mirror, SIGTERM);
    ::waitpid(mirror, nullptr, 0);
    return result;
}
