#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QLabel;

namespace orvanel {

// The address a link or a download may hand to the desktop's opener, or an invalid QUrl when
// it is something else. Captions and download bases come from language files and mirrors, and
// the opener would run anything it understands (files, scripts, other programs' schemes), so
// only web pages with a host and mail addresses pass.
QUrl OpenableAddress(const QString& text);

// Runs handler when the label is clicked: the left button released over it, as a button would.
void OnLabelClick(QLabel* label, std::function<void()> handler);

}  // namespace orvanel
