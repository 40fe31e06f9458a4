/*
 * Implements the picture widget, which paints its stored image scaled and centred or, without one,
 * calls its fallback painter. Also implements the radio group, whose buttons are rebuilt from the
 * item list and then checked to match an index given by the caller, while the group's signals are
 * blocked.
 */
#include "gui/Widgets.h"

#include <QButtonGroup>
#include <QPainter>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

PictureWidget::PictureWidget(Painter fallback, QWidget* parent)
    : QWidget(parent), fallback_(std::move(fallback)) {}

void PictureWidget::SetImage(const QImage& image) {
  image_ = image;
  update();
}

void PictureWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRect area = rect();
  // With neither an image nor a fallback, nothing is drawn.
  if (image_.isNull()) {
    if (fallback_) fallback_(p, area);
    return;
  }
  p.fillRect(area, QColor(24, 24, 28));
  // For example, a 1600x900 image in a 480x300 area scales to 480x270 and sits 15 pixels down,
  // over a dark fill.
  const QSize size = image_.size().scaled(area.size(), Qt::KeepAspectRatio);
  const QRect target(area.x() + (area.width() - size.width()) / 2,
                     area.y() + (area.height() - size.height()) / 2, size.width(), size.height());
  p.drawImage(target, image_);
}

RadioGroupWidget::RadioGroupWidget(QWidget* parent)
    : QGroupBox(parent), group_(new QButtonGroup(this)), layout_(new QVBoxLayout(this)) {
  group_->setExclusive(true);
  layout_->setSpacing(4);
  connect(group_, &QButtonGroup::idClicked, this, &RadioGroupWidget::itemChosen);
}

void RadioGroupWidget::SetItems(const QStringList& items, int itemIndex) {
  // Buttons are recreated only when the list differs, not on every refresh.
  if (items != items_) {
    for (QRadioButton* b : buttons_) {
      group_->removeButton(b);
      delete b;
    }
    buttons_.clear();
    items_ = items;
    for (int i = 0; i < items.size(); ++i) {
      auto* b = new QRadioButton(items[i], this);
      // The button's id is its row, which idClicked passes on as itemChosen's index.
      group_->addButton(b, i);
      layout_->addWidget(b);
      buttons_.push_back(b);
    }
  }
  // The group's signals stay blocked while the check state is set from code.
  const QSignalBlocker block(group_);
  // An out-of-range index, such as -1, clears the check instead.
  if (itemIndex >= 0 && itemIndex < Count()) {
    Button(itemIndex)->setChecked(true);
  } else if (QAbstractButton* checked = group_->checkedButton()) {
    // An exclusive group keeps one button checked; lift that to show "nothing chosen".
    group_->setExclusive(false);
    checked->setChecked(false);
    group_->setExclusive(true);
  }
}
