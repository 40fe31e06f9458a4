/*
 * Mirrors a window model in a Qt dialog: derived views bind widgets to the model's controls, and
 * the handlers run through Handle are followed by a refresh that copies captions, values, Enabled,
 * Visible and, where asked, geometry back into the widgets. Clicks, close requests, timer ticks
 * and exposes all lead into Handle, which counts this window's handlers in busy_. While one runs
 * without a nested dialog, user events are dropped, while paints and close requests are recorded
 * and then replayed by AfterHandlers once the outermost handler returns. Start opens the protocol,
 * and Finish ends it by stopping the timers, hiding the view and emitting Finished.
 */
#include "gui/WindowView.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "gui/QtScreen.h"
#include "gui/Widgets.h"

WindowView::WindowView(Window& model, QtScreen& screen, QWidget* parent)
    : QDialog(parent), model_(model), screen_(screen) {
  setObjectName(QString::fromStdString(model.ClassName()));
  // No "?" button; a close box that asks the model.
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

WindowView::~WindowView() {
  // Undoes the filter that Start installed on the native window; windowHandle is null when no
  // native window was ever made.
  if (QWindow* w = windowHandle()) w->removeEventFilter(this);
}

// Every model string goes through the screen, so all bindings and the title convert text the same
// way.
QString WindowView::Text(const std::string& ansi) const { return screen_.Text(ansi); }

void WindowView::Start() {
  // The native window exists from here on, so its expose events can be watched.
  winId();
  if (QWindow* w = windowHandle()) w->installEventFilter(this);
  Refresh();
  Handle([this] { model_.FormShow(); });
  // Any handler may close the window through the close request processed in AfterHandlers, so each
  // step stops as soon as closed_ is set.
  if (closed_) return;
  Handle([this] { model_.FormActivate(); });
  if (closed_) return;
  // Exposed paints only from here on, so an expose that arrives during FormShow or FormActivate
  // runs no paint.
  started_ = true;
  // The window is being shown: its first paint runs now, so that it appears with its texts and
  // at its final size; the expose that follows is that same paint.
  RunPaint();
  if (closed_) return;
  // Consumed by the next Exposed, which then returns without painting.
  skipExpose_ = true;
  adjustSize();
  Appear();
  SyncTimers();
}

// ---- the protocol ----------------------------------------------------------------------------

bool WindowView::Deferring() const {
  // A handler of this window is under way and has not opened a dialog of its own: whatever the
  // window gets now (an expose during a control's repaint, a close request) waits for it.
  return busy_ > 0 && screen_.NestedLoops() == loopLevel_;
}

void WindowView::Handle(const std::function<void()>& handler) {
  if (closed_) return;
  // Only the outermost handler records the depth. For example, it starts at depth 0 and opens a
  // modal dialog, the depth becomes 1, and Deferring turns false, so this window takes events
  // again while the dialog runs.
  if (busy_ == 0) loopLevel_ = screen_.NestedLoops();
  ++busy_;
  screen_.Guard(this, handler);
  --busy_;
  // Only the outermost handler settles the close request and the pending paint; an inner one only
  // refreshes the widgets.
  if (busy_ == 0) {
    AfterHandlers();
  } else if (!closed_) {
    Refresh();
  }
  // The windows share state (a dialog sets the main form's caption and status panel): the other
  // windows on show follow too.
  screen_.RefreshViews(this);
}

// Runs when no handler of this window is left on the stack: it replays a deferred close, lets the
// model decide whether the window closes, then refreshes, resyncs the timers and runs one deferred
// paint.
void WindowView::AfterHandlers() {
  if (closed_) return;
  if (closePending_) {
    // A close requested while a handler ran was only recorded; model_.Close now asks again, and
    // ProcessCloseRequest below settles it.
    closePending_ = false;
    model_.Close();
  }
  bool closed = false;
  loopLevel_ = screen_.NestedLoops();
  // The close processing may run model handlers, so it counts as busy: user events that arrive
  // meanwhile are dropped by Deferring.
  ++busy_;
  const bool ok = screen_.Guard(this, [&] { closed = model_.ProcessCloseRequest(); });
  --busy_;
  // A close handler that failed keeps the window open, as a refusal would.
  if (!ok) model_.ModalResult = mrNone;
  if (closed) {
    Finish();
    return;
  }
  Refresh();
  SyncTimers();
  if (paintPending_ && started_) {
    // Cleared before RunPaint, whose Handle comes back into this method, so the same request does
    // not paint twice.
    paintPending_ = false;
    RunPaint();
  }
}

void WindowView::RunPaint() {
  // Counted before the handler runs, as read through PaintCount.
  ++paints_;
  Handle([this] { model_.FormPaint(); });
}

// Reached from eventFilter for each expose that leaves the native window exposed.
void WindowView::Exposed() {
  if (closed_ || !started_) return;
  if (skipExpose_) {
    skipExpose_ = false;
    return;
  }
  if (Deferring()) {
    // However many exposes arrive during a handler, AfterHandlers runs a single paint for them.
    paintPending_ = true;
    return;
  }
  RunPaint();
}

void WindowView::UserEvent(const std::function<void()>& handler) {
  // Dropped, not queued: unlike close requests and paints, a user event during a busy handler is
  // not replayed.
  if (closed_ || Deferring()) return;
  Handle(handler);
}

void WindowView::Finish() {
  // Set first, so timers, exposes and close events that arrive during hide or from the receivers
  // of Finished are ignored, and closeEvent accepts.
  closed_ = true;
  for (auto& [timer, qt] : timers_) qt->stop();
  hide();
  emit Finished();
}

// Each model timer gets one QTimer, made on first sight and kept in timers_; Enabled and Interval
// are applied again on every call.
void WindowView::SyncTimers() {
  for (TTimer* timer : model_.Timers()) {
    // operator[] inserts a null entry for a new timer, which the branch below fills.
    QTimer*& qt = timers_[timer];
    if (qt == nullptr) {
      qt = new QTimer(this);
      connect(qt, &QTimer::timeout, this, [this, timer] {
        if (closed_) return;
        // The installer's timers switch themselves off first thing; one that is off does nothing.
        if (!timer->Enabled || !timer->OnTimer) {
          // The resync stops the Qt timer too, so it does not keep firing.
          SyncTimers();
          return;
        }
        Handle([timer] { timer->OnTimer(); });
      });
    }
    // A negative interval becomes 0: for example, -5 gives 0, which QTimer fires whenever the
    // event loop is idle.
    const int interval = std::max(0, timer->Interval);
    if (timer->Enabled && !closed_) {
      // Restarting only on a change keeps the countdown of a running timer; otherwise each refresh
      // would reset it.
      if (!qt->isActive() || qt->interval() != interval) qt->start(interval);
    } else {
      qt->stop();
    }
  }
}

bool WindowView::eventFilter(QObject* watched, QEvent* event) {
  // An expose also comes when the window is covered or minimized, with isExposed false; only one
  // that leaves it exposed paints.
  if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed())
    Exposed();
  return QDialog::eventFilter(watched, event);
}

void WindowView::closeEvent(QCloseEvent* event) {
  if (closed_) {
    // After Finish, a close from hide or from the platform goes through.
    event->accept();
    return;
  }
  // The close box asks the model; its close handler decides.
  event->ignore();
  if (Deferring()) {
    // AfterHandlers calls model_.Close for it once the busy handler has finished.
    closePending_ = true;
    return;
  }
  Handle([this] { model_.Close(); });
}

void WindowView::reject() {
  // Escape: the same as the close box.
  if (closed_ || Deferring()) return;
  Handle([this] { model_.Close(); });
}

// ---- bindings --------------------------------------------------------------------------------

void WindowView::Bind(const TControl& control, QWidget* widget, std::function<void()> refresh,
                      bool geometry) {
  // Bindings keep their order. Refresh runs each refresh and then ApplyCommon, so a control bound
  // twice gets both.
  bindings_.push_back({&control, widget, std::move(refresh), geometry});
}

void WindowView::UseModelGeometry(const TControl& control) {
  // Applies to every binding of the control, also those made before.
  for (auto& b : bindings_)
    if (b.control == &control) b.geometry = true;
}

void WindowView::ApplyCommon(const Binding& b) {
  const TControl& c = *b.control;
  // Each property is set only when it differs, which spares signals and repaints.
  if (b.widget->isEnabled() != c.Enabled) b.widget->setEnabled(c.Enabled);
  if (b.geometry) {
    // Without a positive size only the position is taken and the widget keeps its own size; for
    // example, Width 0 with Height 20 only moves it.
    if (c.Width > 0 && c.Height > 0)
      b.widget->setGeometry(c.Left, c.Top, c.Width, c.Height);
    else
      b.widget->move(c.Left, c.Top);
  }
  // isHidden equal to Visible means the two disagree: the control is visible and the widget
  // hidden, or the other way round.
  if (b.widget->isHidden() == c.Visible) b.widget->setVisible(c.Visible);
}

void WindowView::Refresh() {
  // An empty caption leaves the title as it was.
  if (!model_.Caption.empty()) setWindowTitle(Text(model_.Caption));
  for (const Binding& b : bindings_) {
    if (b.refresh) b.refresh();
    ApplyCommon(b);
  }
  Refreshed();
}

// Refreshes every binding of the control and returns the widget of the last one, or null when
// there is none.
QWidget* WindowView::RefreshControl(const TControl& control) {
  QWidget* found = nullptr;
  for (const Binding& b : bindings_) {
    if (b.control != &control) continue;
    if (b.refresh) b.refresh();
    ApplyCommon(b);
    found = b.widget;
  }
  return found;
}

QWidget* WindowView::WidgetOf(const TControl& control) const {
  // The first binding's widget, whereas RefreshControl returns the last one's.
  for (const Binding& b : bindings_)
    if (b.control == &control) return b.widget;
  return nullptr;
}

QLabel* WindowView::BindLabel(const TControl& control, QLabel* label) {
  // Plain text, so captions with markup characters show as they are written.
  label->setTextFormat(Qt::PlainText);
  Bind(control, label, [this, &control, label] {
    const QString text = Text(control.Caption);
    if (label->text() != text) label->setText(text);
  });
  return label;
}

QAbstractButton* WindowView::BindButton(TButton& button, QAbstractButton* widget) {
  Bind(button, widget, [this, &button, widget] {
    const QString text = Text(button.Caption);
    if (widget->text() != text) widget->setText(text);
  });
  // A click goes through UserEvent, so the model's ClickButton runs as a handler and the view
  // refreshes after it; a click during a busy handler is lost.
  connect(widget, &QAbstractButton::clicked, this,
          [this, &button] { UserEvent([this, &button] { model_.ClickButton(button); }); });
  return widget;
}

QProgressBar* WindowView::BindGauge(const TGauge& gauge, QProgressBar* bar) {
  Bind(gauge, bar, [&gauge, bar] {
    // The range is put in order: MinValue 100 with MaxValue 0 gives 0 to 100, and a Progress of
    // 150 then shows as 100.
    const int lo = std::min(gauge.MinValue, gauge.MaxValue);
    const int hi = std::max(gauge.MinValue, gauge.MaxValue);
    if (bar->minimum() != lo || bar->maximum() != hi) bar->setRange(lo, hi);
    bar->setValue(std::clamp(gauge.Progress, lo, hi));
  });
  return bar;
}

PictureWidget* WindowView::BindImage(const TImage& image, PictureWidget* picture) {
  // The last file name taken, shared by the copies of the lambda; a refresh with the same name
  // does nothing, so the file is read only when PictureFile changes.
  auto shown = std::make_shared<std::string>();
  Bind(image, picture, [this, &image, picture, shown] {
    if (image.PictureFile == *shown) return;
    *shown = image.PictureFile;
    QImage loaded;
    if (!image.PictureFile.empty()) {
      // A picture that cannot be found or read leaves the drawn default on show.
      screen_.Guard(this, [&] {
        const std::string host = screen_.Files().ToHost(image.PictureFile);
        loaded.load(QFile::decodeName(QByteArray::fromStdString(host)));
      });
    }
    picture->SetImage(loaded);
  });
  return picture;
}

QPlainTextEdit* WindowView::BindMemo(const TMemo& memo, QPlainTextEdit* edit) {
  // The memo's lines are only shown and never written back.
  edit->setReadOnly(true);
  Bind(memo, edit, [this, &memo, edit] {
    QStringList lines;
    for (const auto& line : memo.Lines) lines << Text(line);
    const QString text = lines.join(QChar('\n'));
    // Set only on a change, so a memo that did not change keeps its cursor and scroll position.
    if (edit->toPlainText() != text) edit->setPlainText(text);
  });
  return edit;
}

RadioGroupWidget* WindowView::BindRadioGroup(TRadioGroup& group, RadioGroupWidget* widget) {
  Bind(group, widget, [this, &group, widget] {
    const QString title = Text(group.Caption);
    if (widget->title() != title) widget->setTitle(title);
    QStringList items;
    for (const auto& item : group.Items) items << Text(item);
    widget->SetItems(items, group.ItemIndex);
  });
  connect(widget, &RadioGroupWidget::itemChosen, this,
          [this, &group](int index) { UserEvent([&group, index] { group.ItemIndex = index; }); });
  return widget;
}

QListWidget* WindowView::BindCheckList(TCheckListBox& list, QListWidget* widget,
                                       std::function<void()> onClick, std::function<void(int)> onCheck) {
  Bind(list, widget, [this, &list, widget] {
    // Blocked while the model is copied in, so setCheckState and setCurrentRow do not come back as
    // user ticks or clicks.
    const QSignalBlocker block(widget);
    QStringList items;
    for (const auto& item : list.Items) items << Text(item);
    bool same = widget->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i) same = widget->item(i)->text() == items[i];
    // Items are rebuilt only when the count or a text differs; otherwise the existing items are
    // kept.
    if (!same) {
      widget->clear();
      for (const QString& text : items) {
        auto* item = new QListWidgetItem(text, widget);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      }
    }
    for (int i = 0; i < widget->count(); ++i) {
      // Rows beyond the size of Checked show unticked: with 3 items and 2 entries in Checked, row
      // 2 is unticked.
      const bool checked = static_cast<std::size_t>(i) < list.Checked.size() && list.Checked[i];
      const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
      if (widget->item(i)->checkState() != state) widget->item(i)->setCheckState(state);
    }
    if (widget->currentRow() != list.ItemIndex) widget->setCurrentRow(list.ItemIndex);
  });
  connect(widget, &QListWidget::itemChanged, this, [this, &list, widget, onCheck](QListWidgetItem* item) {
    const int row = widget->row(item);
    // itemChanged also fires for changes other than the tick. Rows that Checked does not cover,
    // and ticks that already match the model, are ignored.
    if (row < 0 || static_cast<std::size_t>(row) >= list.Checked.size()) return;
    const bool checked = item->checkState() == Qt::Checked;
    if (list.Checked[row] == checked) return;
    // When a handler is busy the tick is dropped, and the next refresh sets the widget back from
    // the model.
    UserEvent([&list, row, checked, onCheck] {
      list.Checked[row] = checked;
      if (onCheck) onCheck(row);
    });
  });
  connect(widget, &QListWidget::currentRowChanged, this, [this, &list, onClick](int row) {
    // Row -1 (no current row) and the row that is already current are ignored.
    if (row < 0 || row == list.ItemIndex) return;
    UserEvent([&list, row, onClick] {
      list.ItemIndex = row;
      if (onClick) onClick();
    });
  });
  return widget;
}
