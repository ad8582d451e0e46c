/*
 * Runs one throwaway font measurement and an in-memory PNG round trip on a thread that starts with
 * construction.
 */
#include "app/StartupWarmer.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

namespace orvanel {

StartupWarmer::StartupWarmer()
    : thread_([] {
          QFontMetrics(QGuiApplication::font()).horizontalAdvance(u'0');
          QByteArray png;
          QBuffer out(&png);
          out.open(QIODevice::WriteOnly);
          QImage(1, 1, QImage::Format_ARGB32).save(&out, "PNG");
          QBuffer in(&png);
          in.open(QIODevice::ReadOnly);
          QImageReader reader(&in);
          reader.read();
      }) {}

StartupWarmer::~StartupWarmer() {
    // Waits for a worker that is still busy; destroying a joinable std::thread would terminate the
    // process.
    thread_.join();
}

}  // namespace orvanel
