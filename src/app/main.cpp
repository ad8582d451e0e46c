#include <QApplication>

#include "app/AppEntry.h"
#include "feed/HttpClient.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvanel"));
    orvanel::InitHttpGlobal();
    return orvanel::RunOrvanel(orvanel::AppEnvironment::ForExecutable());
}
