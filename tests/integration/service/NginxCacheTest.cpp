// The nginx configuration of deploy/nginx in a private nginx in front of one mirror: within one
// cache lifetime the mirror sees at most two signal requests and every trader gets the same
// bytes.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "LocalDaemon.h"
#include "Version.h"
#include "service/ServiceOptions.h"
#include "service/SignalServer.h"

namespace orvanel::service {
namespace {

// Runs nginx with the deployed site file between an HTTP client and an in-process SignalServer.
// The test fills the file's placeholders with its own ports and folder, starts nginx, then posts
// kCall again and again through it. Two things together show that the cache answered: the bodies
// stay equal, and the mirror's own request counter hardly moves. The mirror must run before the
// site file is filled in, because its port is written into it.
const std::string kCall =
    "<?xml version=\"1.0\"?>\r\n<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/"
    "envelope/\"><e:Body><m:Signal xmlns:m=\"urn:HelloWorld\"><format>2</format>"
    "</m:Signal></e:Body></e:Envelope>";

// A missing placeholder fails the test but does not end it, as a gtest ASSERT cannot stand in a
// function that returns a value.
QString Replace(QString text, const QString& placeholder, const QString& value) {
    EXPECT_TRUE(text.contains(placeholder)) << placeholder.toStdString();
    return text.replace(placeholder, value);
}

TEST(NginxInFront, CachesTheSignalReplyForOneSecond) {
    const QString nginx = FindDaemon("nginx");
    ASSERT_FALSE(nginx.isEmpty()) << "nginx is missing; scripts/setup installs nginx-light";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Run as root, nginx's workers drop to an unprivileged user that must reach the cache.
    ::chmod(dir.path().toLocal8Bit().constData(), 0755);

    ServiceOptions options;
    options.listens = {{"127.0.0.1", 0}};
    options.tickMs = 50;  // the mirror's reply changes all the time; the cached one must not
    options.seed = 3;
    options.trustedProxies = {"127.0.0.1"};
    SignalServer mirror(options);
    mirror.Start();

    QFile deployed(QStringLiteral(ORVANEL_DEPLOY_DIR "/nginx/orvanel-mirror.conf"));
    ASSERT_TRUE(deployed.open(QIODevice::ReadOnly));
    const int port = FreeLoopbackPort();
    QString site = QString::fromUtf8(deployed.readAll());
    site = Replace(site, "@LISTEN@", "127.0.0.1:" + QString::number(port));
    site = Replace(site, "@MIRRORS@", "server 127.0.0.1:" + QString::number(mirror.Port()) + ";");
    site = Replace(site, "@CACHE_DIR@", dir.path() + "/cache");
    const QString d = dir.path();
    // The paths nginx writes to lie in the test's own folder, so it needs no rights on system
    // folders. The site file is included inside the http block.
    const QString main = "worker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
                         "/error.log warn;\nevents { worker_connections 256; }\nhttp {\n"
                         "access_log off;\nclient_body_temp_path " +
                         d +
                         "/body;\n"
                         "proxy_temp_path " +
                         d + "/proxy;\nfastcgi_temp_path " + d +
                         "/fastcgi;\n"
                         "uwsgi_temp_path " +
                         d + "/uwsgi;\nscgi_temp_path " + d +
                         "/scgi;\n"
                         "include " +
                         d + "/orvanel-mirror.conf;\n}\n";
    for (const auto& [name, text] : {std::pair{QString("orvanel-mirror.conf"), site},
                                     std::pair{QString("nginx.conf"), main}}) {
        QFile file(d + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    // Declared after the mirror and the folder, so it is destroyed first: nginx stops while both
    // still exist.
    LocalDaemon server;
    // With daemon off nginx stays the process that QProcess started; otherwise it would fork away
    // and Start and Stop would watch the wrong one.
    ASSERT_TRUE(server.Start(
        nginx, {"-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log", "-g", "daemon off;"},
        port))
        << server.Output();

    httplib::Client client("127.0.0.1", port);
    const auto version = client.Get("/ver.txt");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->body, kVersionText);

    // Taken after the version request, so that one is not in the difference below.
    const std::uint64_t before = mirror.RequestsAnswered();
    std::string first;
    for (int i = 0; i < 20; ++i) {
        const auto reply = client.Post("/webservice/server.php", kCall, "text/xml");
        ASSERT_TRUE(reply) << i;
        ASSERT_EQ(reply->status, 200) << reply->body;
        if (i == 0) {
            first = reply->body;
        }
        EXPECT_EQ(reply->body, first) << i;
    }
    // Without the cache the difference would be 20, one for each post.
    EXPECT_LE(mirror.RequestsAnswered() - before, 2u);
    EXPECT_NE(first.find("<return xsi:type=\"xsd:string\">(Symbol="), std::string::npos) << first;
}

}  // namespace
}  // namespace orvanel::service
