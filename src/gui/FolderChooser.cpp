/*
 * Builds Qt's own folder dialog with a wrapped prompt placed above its grid, hidden folders
 * listed, and a side bar replaced by the caller's places. The constructor saves the user's side
 * bar URLs before replacing them, and the destructor writes them back, because Qt stores that side
 * bar in settings shared by every program. A delegate gives each row its label, looked up by the
 * row's local file path. PlaceTexts reads the same texts back, and showEvent uses them to widen
 * the side bar to its longest entry.
 */
#include "gui/FolderChooser.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QSet>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

// The roles under which Qt's side bar model keeps each row's URL and whether its folder exists.
constexpr int UrlRole = Qt::UserRole + 1;
constexpr int EnabledRole = Qt::UserRole + 2;

// Draws the side bar's rows with our labels: every prefix's drive is called "drive_c" on disk.
class PlaceNames : public QStyledItemDelegate {
 public:
  // Labels are keyed by QUrl::toLocalFile, the same form the constructor inserts, so the lookup in
  // Text matches.
  PlaceNames(QHash<QString, QString> labels, QObject* parent)
      : QStyledItemDelegate(parent), labels_(std::move(labels)) {}

  QString Text(const QModelIndex& index) const {
    // A row with no label falls back to the model's own display text.
    const QString label = labels_.value(index.data(UrlRole).toUrl().toLocalFile());
    return label.isEmpty() ? index.data(Qt::DisplayRole).toString() : label;
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->text = Text(index);
    // As Qt's own side bar does: a place whose folder is gone is greyed.
    const QVariant enabled = index.data(EnabledRole);
    // A role with no data leaves the row enabled; only an explicit false greys it.
    if (enabled.isValid() && !enabled.toBool()) option->state &= ~QStyle::State_Enabled;
  }

 private:
  QHash<QString, QString> labels_;
};

// Qt's dialog lays its parts out in a grid: the widget goes in a new row above all of them.
void PutOnTop(QLayout* layout, QWidget* widget) {
  // A layout that is not a grid gets the widget appended at its end; a null layout gets nothing.
  auto* grid = qobject_cast<QGridLayout*>(layout);
  if (grid == nullptr) {
    if (layout != nullptr) layout->addWidget(widget);
    return;
  }
  struct Placed {
    QLayoutItem* item;
    int row, column, rowSpan, columnSpan;
  };
  std::vector<Placed> placed;
  // Items are always taken at index 0, and each position is read before takeAt, which renumbers
  // the rest.
  while (grid->count() > 0) {
    Placed p{};
    grid->getItemPosition(0, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
    p.item = grid->takeAt(0);
    placed.push_back(p);
  }
  const int rows = grid->rowCount();
  std::vector<int> stretches;
  // Stretches are re-applied one row lower; for example, a stretch of 1 on row 2 moves to row 3,
  // and the new top row gets none.
  for (int row = 0; row < rows; ++row) stretches.push_back(grid->rowStretch(row));
  // The new row spans every column, and at least one.
  grid->addWidget(widget, 0, 0, 1, std::max(1, grid->columnCount()));
  grid->setRowStretch(0, 0);
  for (int row = 0; row < rows; ++row) grid->setRowStretch(row + 1, stretches[static_cast<std::size_t>(row)]);
  for (const Placed& p : placed)
    grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan, p.item->alignment());
}

}  // namespace

FolderChooser::FolderChooser(QWidget* parent, const QString& prompt, const QString& startFolder,
                             const std::vector<SideBarPlace>& places)
    : QFileDialog(parent) {
  // The non-native dialog is what provides the grid layout and the "sidebar" and "splitter"
  // children that this class edits.
  setOption(QFileDialog::DontUseNativeDialog);
  setFileMode(QFileDialog::Directory);
  setOption(QFileDialog::ShowDirsOnly);
  setFilter(filter() | QDir::Hidden);
  setWindowTitle(QGuiApplication::applicationDisplayName());

  prompt_ = new QLabel(prompt, this);
  prompt_->setObjectName(QStringLiteral("Prompt"));
  prompt_->setTextFormat(Qt::PlainText);
  prompt_->setWordWrap(true);
  PutOnTop(layout(), prompt_);

  // The user's places are saved before setSidebarUrls replaces them; the destructor restores them.
  usersPlaces_ = sidebarUrls();
  QList<QUrl> urls;
  QHash<QString, QString> labels;
  QSet<QString> seen;
  for (const SideBarPlace& place : places) {
    const QFileInfo info(place.folder);
    // Non-folders are dropped, and so are duplicates by canonical path, so a link and its target
    // count once; the first of them wins.
    if (!info.isDir() || seen.contains(info.canonicalFilePath())) continue;
    seen.insert(info.canonicalFilePath());
    const QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    urls << url;
    if (!place.label.isEmpty()) labels.insert(url.toLocalFile(), place.label);
  }
  setSidebarUrls(urls);
  // If Qt's side bar is not found, the places keep their default names.
  if (auto* sidebar = findChild<QAbstractItemView*>(QStringLiteral("sidebar")))
    sidebar->setItemDelegate(new PlaceNames(std::move(labels), sidebar));

  setDirectory(startFolder);
  // The size is at least 720×460; a larger default is kept.
  resize(std::max(width(), 720), std::max(height(), 460));
}

FolderChooser::~FolderChooser() { setSidebarUrls(usersPlaces_); }

void FolderChooser::showEvent(QShowEvent* event) {
  QFileDialog::showEvent(event);
  // The side bar as wide as its longest name ("Steam (Flatpak) app 2450"), within reason.
  auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter"));
  if (splitter == nullptr || splitter->count() != 2) return;
  int widest = 0;
  for (const QString& text : PlaceTexts()) widest = std::max(widest, fontMetrics().horizontalAdvance(text));
  // For example, a longest text of 200 px wants 264, but a splitter 600 wide caps this at 200.
  const int wanted = std::min(widest + 64, splitter->width() / 3);  // with icon, margins, scroll bar
  QList<int> sizes = splitter->sizes();
  // The side bar is only ever widened. The width comes out of the right pane, which never drops
  // below 0.
  if (sizes[0] >= wanted) return;
  sizes[1] = std::max(0, sizes[0] + sizes[1] - wanted);
  sizes[0] = wanted;
  splitter->setSizes(sizes);
}

QString FolderChooser::Prompt() const { return prompt_->text(); }

QStringList FolderChooser::PlaceTexts() const {
  QStringList texts;
  auto* sidebar = findChild<QAbstractItemView*>(QStringLiteral("sidebar"));
  if (sidebar == nullptr || sidebar->model() == nullptr) return texts;
  auto* names = dynamic_cast<PlaceNames*>(sidebar->itemDelegate());
  const QAbstractItemModel& model = *sidebar->model();
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex index = model.index(row, 0);
    // Without the delegate, the model's display text is used.
    texts << (names != nullptr ? names->Text(index) : index.data(Qt::DisplayRole).toString());
  }
  return texts;
}
