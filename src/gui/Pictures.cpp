/*
 * Paints the program's pictures with QPainter alone: a banner, a slide placeholder, a full-screen
 * backdrop with a caption, and an application icon in several sizes. They share layers drawn back
 * to front: a night gradient, stars, a moon, two mountain ridges and a keep, then text. Each layer
 * places its shapes as fractions of the rectangle it is given, so one drawing scales to any area.
 * The painters that take the caller's QPainter save and restore it, so their pen, brush, font and
 * clip do not leak out.
 */
#include "gui/Pictures.h"

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdint>

namespace {

const QColor Gold(232, 192, 96);
const QColor NightTop(10, 22, 52);
const QColor NightBottom(58, 28, 74);

// A few stars at fixed places, so the picture looks the same every time.
void PaintStars(QPainter& p, const QRect& area, int count) {
  // The seed is fixed and each call to next takes a linear congruential step, so every call draws
  // the stars in the same places and they do not move between repaints.
  std::uint32_t seed = 20240611u;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat with short periods, so they are shifted away.
    return seed >> 8;
  };
  p.setPen(Qt::NoPen);
  for (int i = 0; i < count; ++i) {
    const double x = area.x() + (next() % 10000) / 10000.0 * area.width();
    // Stars stay in the top 55% of the area, above the ridges, whose highest peak is at 0.60 of
    // the height.
    const double y = area.y() + (next() % 10000) / 10000.0 * area.height() * 0.55;
    // The radius runs from 0.6 to 1.79 and the alpha from 120 to 239.
    const double r = 0.6 + (next() % 100) / 100.0 * 1.2;
    p.setBrush(QColor(255, 255, 235, 120 + static_cast<int>(next() % 120)));
    p.drawEllipse(QPointF(x, y), r, r);
  }
}

// Two ridges of mountains along the bottom of the area.
void PaintRidges(QPainter& p, const QRect& area) {
  const double w = area.width();
  const double h = area.height();
  const double x0 = area.x();
  const double y0 = area.y();
  QPainterPath back;
  // Heights are measured from the top, so 0.60 is higher than 0.78. The path runs through the
  // peaks to the right edge and closes along the bottom.
  back.moveTo(x0, y0 + h * 0.78);
  const double backPeaks[][2] = {{0.12, 0.66}, {0.25, 0.74}, {0.42, 0.60}, {0.58, 0.72},
                                 {0.74, 0.63}, {0.88, 0.71}, {1.0, 0.67}};
  for (const auto& pt : backPeaks) back.lineTo(x0 + w * pt[0], y0 + h * pt[1]);
  back.lineTo(x0 + w, y0 + h);
  back.lineTo(x0, y0 + h);
  back.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(38, 34, 70));
  p.drawPath(back);

  // The front ridge is drawn after the back one, so it covers it in a darker colour.
  QPainterPath front;
  front.moveTo(x0, y0 + h * 0.86);
  const double frontPeaks[][2] = {{0.18, 0.76}, {0.33, 0.84}, {0.50, 0.74}, {0.66, 0.83},
                                  {0.82, 0.77}, {1.0, 0.85}};
  for (const auto& pt : frontPeaks) front.lineTo(x0 + w * pt[0], y0 + h * pt[1]);
  front.lineTo(x0 + w, y0 + h);
  front.lineTo(x0, y0 + h);
  front.closeSubpath();
  p.setBrush(QColor(20, 18, 40));
  p.drawPath(front);
}

// A small keep with a flag on the front ridge.
void PaintKeep(QPainter& p, const QRect& area) {
  const double w = area.width();
  const double h = area.height();
  const double cx = area.x() + w * 0.50;
  // The base sits at 0.76 of the height, just below the front ridge's 0.74 peak at the centre, so
  // no gap shows under the keep.
  const double base = area.y() + h * 0.76;
  const double tw = w * 0.13;
  const double th = h * 0.13;
  QPainterPath keep;
  keep.addRect(cx - tw / 2, base - th, tw, th);
  const double cren = tw / 5;
  // i takes 0, 2 and 4, giving three merlons a fifth of the tower wide with gaps between them.
  for (int i = 0; i < 5; i += 2) keep.addRect(cx - tw / 2 + i * cren, base - th - cren * 0.8, cren, cren * 0.8);
  keep.addRect(cx - tw * 1.05, base - th * 0.55, tw * 0.5, th * 0.55);
  keep.addRect(cx + tw * 0.55, base - th * 0.55, tw * 0.5, th * 0.55);
  p.setBrush(QColor(20, 18, 40));
  p.drawPath(keep);
  // A lit window.
  p.setBrush(QColor(255, 206, 110));
  p.drawRect(QRectF(cx - cren * 0.3, base - th * 0.65, cren * 0.6, cren * 0.9));
  // The flag.
  p.setPen(QPen(QColor(20, 18, 40), 1.2));
  p.drawLine(QPointF(cx, base - th - cren), QPointF(cx, base - th - cren * 3.2));
  p.setPen(Qt::NoPen);
  p.setBrush(Gold);
  QPolygonF flag;
  flag << QPointF(cx, base - th - cren * 3.2) << QPointF(cx + cren * 1.6, base - th - cren * 2.8)
       << QPointF(cx, base - th - cren * 2.4);
  p.drawPolygon(flag);
}

void PaintMoon(QPainter& p, QPointF centre, double r) {
  // The glow reaches three radii and fades to transparent.
  QRadialGradient glow(centre, r * 3);
  glow.setColorAt(0, QColor(255, 240, 200, 90));
  glow.setColorAt(1, QColor(255, 240, 200, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(centre, r * 3, r * 3);
  QPainterPath moon;
  moon.addEllipse(centre, r, r);
  QPainterPath bite;
  // A smaller circle shifted right and up is cut away from the disc, leaving a crescent.
  bite.addEllipse(centre + QPointF(r * 0.45, -r * 0.2), r * 0.85, r * 0.85);
  p.setBrush(QColor(255, 244, 214));
  p.drawPath(moon.subtracted(bite));
}

void PaintNight(QPainter& p, const QRect& area) {
  QLinearGradient sky(area.topLeft(), area.bottomLeft());
  sky.setColorAt(0.0, NightTop);
  sky.setColorAt(0.65, NightBottom);
  sky.setColorAt(1.0, QColor(120, 60, 60));
  p.fillRect(area, sky);
}

// The largest font of the family that fits the text into width.
QFont FittingFont(const QString& family, const QString& text, int width, int maxPixels, bool bold) {
  QFont font(family);
  font.setBold(bold);
  // The size steps down one pixel at a time and stops at the first that fits. If none fits, the
  // loop ends at 9 px. A maxPixels of 8 or less leaves the family's default size.
  for (int px = maxPixels; px > 8; --px) {
    font.setPixelSize(px);
    if (QFontMetrics(font).horizontalAdvance(text) <= width) break;
  }
  return font;
}

void DrawShadowedText(QPainter& p, const QRect& box, int flags, const QString& text, const QColor& color) {
  // The shadow is drawn first, offset 2 px right and down in translucent black.
  p.setPen(QColor(0, 0, 0, 150));
  p.drawText(box.translated(2, 2), flags, text);
  p.setPen(color);
  p.drawText(box, flags, text);
}

}  // namespace

void PaintBanner(QPainter& p, const QRect& area) {
  p.save();
  // The clip keeps the ridges and text inside the area.
  p.setClipRect(area);
  PaintNight(p, area);
  PaintStars(p, area, 40);
  PaintMoon(p, QPointF(area.x() + area.width() * 0.74, area.y() + area.height() * 0.38),
            area.width() * 0.09);
  PaintRidges(p, area);
  PaintKeep(p, area);

  const int margin = area.width() / 10;
  const QRect text = area.adjusted(margin, area.height() / 14, -margin, 0);
  const QString name = QStringLiteral("Yrn");
  // The title is at most a seventh of the height; for example, a 280 px area allows up to 40 px.
  QFont title = FittingFont(QStringLiteral("DejaVu Serif"), name, text.width(), area.height() / 7, true);
  p.setFont(title);
  const int titleHeight = QFontMetrics(title).height();
  DrawShadowedText(p, QRect(text.x(), text.y(), text.width(), titleHeight), Qt::AlignHCenter | Qt::AlignTop,
                   name, Gold);
  QFont sub = FittingFont(QStringLiteral("DejaVu Sans"), QStringLiteral("VALMORA III"), text.width(),
                          qMax(9, area.height() / 30), false);
  sub.setLetterSpacing(QFont::PercentageSpacing, 110);
  p.setFont(sub);
  // The subtitle starts one title line height below the text top.
  const QRect subBox(text.x(), text.y() + titleHeight, text.width(), QFontMetrics(sub).height());
  DrawShadowedText(p, subBox, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("VALMORA III"),
                   QColor(230, 226, 240));
  // A thin gold rule under the name.
  p.setPen(QPen(QColor(232, 192, 96, 180), 1));
  // The rule lies 6 px under the subtitle and spans the middle half of the text width.
  const int ruleY = subBox.bottom() + 6;
  p.drawLine(text.x() + text.width() / 4, ruleY, text.right() - text.width() / 4, ruleY);

  QFont foot(QStringLiteral("DejaVu Sans"));
  foot.setPixelSize(qMax(9, area.height() / 40));
  p.setFont(foot);
  p.setPen(QColor(200, 196, 220));
  p.drawText(area.adjusted(4, 0, -4, -6), Qt::AlignHCenter | Qt::AlignBottom, QStringLiteral("InstallBulwix 2.0"));
  // A frame that sets the picture off the dialog.
  p.setPen(QPen(QColor(0, 0, 0, 90), 1));
  p.setBrush(Qt::NoBrush);
  // The rectangle is shrunk by 1 so the 1 px pen stays inside the area.
  p.drawRect(area.adjusted(0, 0, -1, -1));
  p.restore();
}

void PaintSlidePlaceholder(QPainter& p, const QRect& area) {
  p.save();
  p.setClipRect(area);
  PaintNight(p, area);
  PaintStars(p, area, 70);
  PaintMoon(p, QPointF(area.x() + area.width() * 0.80, area.y() + area.height() * 0.28),
            area.height() * 0.07);
  PaintRidges(p, area);
  PaintKeep(p, area);
  const QString name = QStringLiteral("Yrn");
  // The title must fit a third of the width.
  QFont title = FittingFont(QStringLiteral("DejaVu Serif"), name, area.width() / 3, area.height() / 5, true);
  p.setFont(title);
  DrawShadowedText(p, area.adjusted(0, area.height() / 10, 0, 0), Qt::AlignHCenter | Qt::AlignTop, name, Gold);
  p.restore();
}

void PaintBackdrop(QPainter& p, const QRect& area, const QString& title) {
  p.save();
  QLinearGradient sky(area.topLeft(), area.bottomLeft());
  sky.setColorAt(0.0, QColor(6, 16, 44));
  sky.setColorAt(0.55, QColor(22, 44, 110));
  sky.setColorAt(1.0, QColor(46, 24, 66));
  p.fillRect(area, sky);
  PaintStars(p, area, 160);
  // The ridges rise over the bottom third of the screen only.
  const int ridgeArea = area.height() * 3 / 4;
  // For example, a 1080 px screen gives a ridge box of 810 px, whose highest peak stands 324 px
  // above the bottom.
  PaintRidges(p, QRect(area.x(), area.bottom() - ridgeArea, area.width(), ridgeArea));

  const int margin = qMax(16, area.width() / 40);
  const QRect titleBox = area.adjusted(margin, margin / 2, -margin, 0);
  // A long caption gets a smaller font, and past a readable size it is cut with an ellipsis.
  QFont big = FittingFont(QStringLiteral("DejaVu Serif"), title, titleBox.width(),
                          qBound(22, area.height() / 14, 72), true);
  big.setItalic(true);
  // FittingFont may go down to 9 px, so it is raised to 18, and the text is then elided to fit.
  if (big.pixelSize() < 18) big.setPixelSize(18);
  p.setFont(big);
  const QString shown = QFontMetrics(big).elidedText(title, Qt::ElideRight, titleBox.width());
  DrawShadowedText(p, titleBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown, Gold);
  const int titleHeight = QFontMetrics(big).height();
  QFont small(QStringLiteral("DejaVu Sans"));
  small.setPixelSize(qBound(11, area.height() / 40, 22));
  p.setFont(small);
  DrawShadowedText(p, titleBox.adjusted(4, titleHeight, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Valmora III \u2022 InstallBulwix 2.0"), QColor(214, 214, 236));
  p.restore();
}

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    p.setClipPath(clip);
    PaintNight(p, QRect(0, 0, size, size));
    // Ridges are drawn only from 32 px up.
    if (size >= 32) PaintRidges(p, QRect(0, 0, size, size));
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setBold(true);
    // The letter is three quarters of the icon's size; for example, 12 px on the 16 px icon.
    font.setPixelSize(size * 3 / 4);
    p.setFont(font);
    p.setPen(Gold);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("Y"));
    // The painter is ended before the pixmap is added, so the drawing is complete.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}
