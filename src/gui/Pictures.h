#pragma once
// The pictures the installer draws itself: the main form's backdrop, the dialogs' banner and the
// install window's picture before the first slide arrives.
#include <QRect>
#include <QString>

class QPainter;

void PaintBackdrop(QPainter& p, const QRect& area, const QString& title);
void PaintBanner(QPainter& p, const QRect& area);
void PaintSlidePlaceholder(QPainter& p, const QRect& area);

class QIcon;
// The program's window icon, drawn like the banner.
QIcon ApplicationIcon();
