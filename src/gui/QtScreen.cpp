/*
 * Implements the Screen interface with Qt. Each window model gets a view from CreateView, shown
 * either as the main form or as an application-modal dialog, and the call blocks in a nested event
 * loop until the view emits Finished. A stack of open views supplies the parent for dialogs and
 * message boxes, and a map from model to view lets Repaint and ViewOf find a window's view. Every
 * nested loop, including error boxes, message boxes and folder browsers, is counted in
 * nestedLoops_.
 */
#include "gui/QtScreen.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <exception>

#include "gui/FolderChooser.h"
#include "gui/GuiText.h"
#include "gui/Views.h"
#include "gui/WindowView.h"
#include "platform/InstallError.h"
#include "platform/WinePrefix.h"

QtScreen::QtScreen(FileSystem& fs, int codePage) : fs_(fs), codePage_(codePage) {}

QtScreen::~QtScreen() = default;

QString QtScreen::Text(const std::string& ansi) const { return DecodeAnsi(ansi, codePage_); }

QWidget* QtScreen::DialogParent() const {
  // The innermost open view is the parent, so a box raised from a dialog sits over that dialog
  // rather than over the main form.
  if (!stack_.empty()) return stack_.back();
  return QApplication::activeWindow();
}

WindowView* QtScreen::ViewOf(const Window& window) const {
  auto it = views_.find(&window);
  return it == views_.end() ? nullptr : it->second;
}

bool QtScreen::Guard(QWidget* parent, const std::function<void()>& code) {
  QString error;
  try {
    code();
    return true;
  } catch (const std::exception& e) {
    error = Text(e.what());
  } catch (...) {
    error = QStringLiteral("Unknown error");
  }
  QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), error,
                  QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  // The error box runs its own loop, so it counts in the nesting depth like any other dialog.
  ++nestedLoops_;
  box.exec();
  --nestedLoops_;
  return false;
}

void QtScreen::RefreshViews(const WindowView* except) {
  for (WindowView* view : stack_)
    if (view != except && !view->Closed()) view->Refresh();
}

int QtScreen::ShowModal(Window& window) { return Run(window, false); }

void QtScreen::RunMainForm(Window& window) { Run(window, true); }

int QtScreen::Run(Window& window, bool mainForm) {
  // Each run starts with no modal result; the value returned at the end is whatever was set while
  // the loop ran.
  window.ModalResult = mrNone;
  window.Visible = true;
  std::unique_ptr<WindowView> view;
  Guard(DialogParent(), [&] { view = CreateView(window, *this, mainForm ? nullptr : DialogParent()); });
  // The view could not be built, and Guard has already shown why; the window counts as hidden and
  // cancelled.
  if (!view) {
    window.Visible = false;
    window.ModalResult = mrCancel;
    return window.ModalResult;
  }
  if (!mainForm) view->setWindowModality(Qt::ApplicationModal);
  views_[&window] = view.get();
  stack_.push_back(view.get());
  view->Start();
  // Start may close the view at once; then no loop runs and the result is returned straight away.
  if (!view->Closed()) {
    QEventLoop loop;
    QObject::connect(view.get(), &WindowView::Finished, &loop, &QEventLoop::quit);
    if (onShown) {
      WindowView* shown = view.get();
      // The zero-delay timer fires only once the loop below is running and is tied to the view's
      // lifetime; the Closed check skips a view that finished before it fired.
      QTimer::singleShot(0, shown, [this, shown] {
        if (!shown->Closed() && onShown) onShown(*shown);
      });
    }
    ++nestedLoops_;
    loop.exec();
    --nestedLoops_;
  }
  // The view leaves the stack and the map before it is destroyed, so no later lookup hands out a
  // dead pointer.
  stack_.pop_back();
  views_.erase(&window);
  view.reset();
  return window.ModalResult;
}

MessageAnswer QtScreen::MessageBox(const std::string& text, const std::string& caption,
                                   MessageButtons buttons) {
  const bool question = buttons == MessageButtons::OkCancel;
  QMessageBox box(question ? QMessageBox::Question : QMessageBox::Information, Text(caption), Text(text),
                  question ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok, DialogParent());
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(question ? QMessageBox::Cancel : QMessageBox::Ok);
  ++nestedLoops_;
  box.exec();
  --nestedLoops_;
  // For a question only an Ok click answers Ok, and any other way of closing, such as Escape,
  // gives Cancel; an information box always answers Ok.
  return box.clickedButton() == box.button(QMessageBox::Ok) ? MessageAnswer::Ok
         : question                                         ? MessageAnswer::Cancel
                                                            : MessageAnswer::Ok;
}

QString QtScreen::HostFolder(const std::string& path) {
  // An empty path and a missing folder give an empty result, and so does a path that ToHost
  // rejects with InstallError.
  if (path.empty() || !fs_.DirectoryExists(path)) return {};
  try {
    return QFile::decodeName(QByteArray::fromStdString(fs_.ToHost(path)));
  } catch (const InstallError&) {
    return {};
  }
}

const std::vector<GamePrefix>& QtScreen::GamePrefixes() {
  // Searched once: later calls reuse the cached list, even when the search threw and left it
  // empty.
  if (gamePrefixes_) return *gamePrefixes_;
  try {
    gamePrefixes_ = SearchGamePrefixes(UserHomeFolder()).found;
  } catch (const std::exception&) {
    gamePrefixes_.emplace();  // the side bar goes without them
  }
  return *gamePrefixes_;
}

std::optional<std::string> QtScreen::BrowseForFolder(const FolderRequest& request) {
  // The next browse starts where the user was, so the browse loop does not start over.
  QString start = lastFolder_;
  // The start falls back from the last chosen folder to the request's start folder, then to the
  // home folder.
  if (start.isEmpty()) start = HostFolder(request.startFolder);
  if (start.isEmpty()) start = QDir::homePath();
  // Home comes first in the side bar, unlabelled; then the request's places, then each found
  // prefix's drive_c.
  std::vector<SideBarPlace> places = {{QDir::homePath(), {}}};
  for (const FolderPlace& place : request.places) places.push_back({HostFolder(place.folder), Text(place.label)});
  // The other prefixes that hold the game, for a player who has it in more than one.
  for (const GamePrefix& found : GamePrefixes())
    places.push_back({QFile::decodeName(QByteArray::fromStdString(found.prefix + "/drive_c")),
                      QString::fromStdString(found.source)});

  FolderChooser chooser(DialogParent(), Text(request.prompt), start, places);
  ++nestedLoops_;
  const int answer = chooser.exec();
  --nestedLoops_;
  // A cancelled dialog and an accepted one with no selection both give nothing.
  const QString folder = answer == QDialog::Accepted ? chooser.selectedFiles().value(0) : QString();
  if (folder.isEmpty()) return std::nullopt;
  lastFolder_ = folder;
  // The folder is remembered in host form before it is converted back to the installer's path
  // form.
  return fs_.FromHost(QFile::encodeName(folder).toStdString());
}

void QtScreen::Repaint(Window& window, const TControl* control) {
  WindowView* view = ViewOf(window);
  if (view == nullptr || view->Closed()) return;
  QWidget* widget = view;
  if (control != nullptr) {
    widget = view->RefreshControl(*control);
    if (widget == nullptr) return;  // a control the view does not show (work lists)
  } else {
    view->Refresh();
  }
  // Only a visible widget is painted at once; a hidden one waits until it is shown.
  if (widget->isVisible()) widget->repaint();
  // Let the window system see the new pixels; user input waits for the handler to end, and an
  // expose that arrives now does not run the paint handler of a window whose handler is running.
  // A window that takes input while busy (the install window's Cancel button) gets it here.
  ++repaintDepth_;
  QCoreApplication::processEvents(window.TakesInputWhileBusy() ? QEventLoop::AllEvents
                                                               : QEventLoop::ExcludeUserInputEvents);
  --repaintDepth_;
}
