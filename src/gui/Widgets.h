#pragma once
// Widgets for the controls that Qt lacks as such: a picture that falls back to a drawn one, and
// a radio group rebuilt from its item list.
#include <QGroupBox>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QButtonGroup;
class QRadioButton;
class QVBoxLayout;

// Shows a picture scaled into its area (aspect kept); without one, the drawn default.
class PictureWidget : public QWidget {
  Q_OBJECT
 public:
  using Painter = std::function<void(QPainter&, const QRect&)>;
  explicit PictureWidget(Painter fallback, QWidget* parent = nullptr);
  void SetImage(const QImage& image);
  const QImage& Image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Painter fallback_;
  QImage image_;
};

// A framed group of radio buttons, one per item.
class RadioGroupWidget : public QGroupBox {
  Q_OBJECT
 public:
  explicit RadioGroupWidget(QWidget* parent = nullptr);
  // Rebuilds the buttons when the items changed, then checks the item (none for -1).
  void SetItems(const QStringList& items, int itemIndex);
  int Count() const { return static_cast<int>(buttons_.size()); }
  QRadioButton* Button(int i) const { return buttons_.at(static_cast<std::size_t>(i)); }

 signals:
  void itemChosen(int index);  // by the user

 private:
  QStringList items_;
  std::vector<QRadioButton*> buttons_;
  QButtonGroup* group_;
  QVBoxLayout* layout_;
};
