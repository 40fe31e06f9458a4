/*
 * Builds the Qt view for each window class of the installer, picked in CreateView by the model's
 * class name. Each view lays out Qt widgets and binds them to the model's controls through
 * WindowView's Bind helpers, so the model's values appear on refresh and user actions call the
 * model's handlers; object names mirror the control names. The main form paints its own backdrop
 * and has its status panel placed by the model's FormResize, while the dialogs use fixed or
 * minimum-size layouts. In the install view, Cancel reaches the model while a handler is still
 * running.
 */
#include "gui/Views.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/FilesLanguageDialog.h"
#include "app/MainForm.h"
#include "app/InterfaceLanguageDialog.h"
#include "gui/Pictures.h"
#include "gui/QtScreen.h"
#include "gui/UninstallView.h"
#include "gui/Widgets.h"
#include "gui/WindowView.h"
#include "install/InstallWindow.h"
#include "install/UninstallWindow.h"
#include "platform/InstallError.h"
#include "ui/WelcomeScreen.h"
#include "ui/ComponentChoice.h"

namespace {

// Width of the drawn banner column in the welcome and components views.
constexpr int BannerWidth = 176;

template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// Returns a bold copy, scaled only when the size is in points; a pixel-sized font reports -1 from
// pointSizeF and keeps its size.
QFont Emphasised(QFont font, double scale = 1.0) {
  font.setBold(true);
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * scale);
  return font;
}

QFrame* HorizontalRule(const char* name) {
  auto* line = new QFrame;
  line->setObjectName(QString::fromLatin1(name));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QPushButton* DialogButton(const char* name) {
  auto* b = new QPushButton;
  b->setObjectName(QString::fromLatin1(name));
  b->setMinimumWidth(96);
  // Auto-default is off so focus does not make a button the default; each view picks its default
  // button itself.
  b->setAutoDefault(false);
  return b;
}

// ---- main form: the backdrop with the status panel -----------------------------------------

class MainView : public WindowView {
 public:
  // A null parent and Qt::Window make the main form a top-level window.
  MainView(TInstallBulwix& form, QtScreen& screen) : WindowView(form, screen, nullptr), form_(form) {
    setWindowFlags(Qt::Window);
    setSizeGripEnabled(false);
    // The panel sits in no layout; UseModelGeometry is called for it, and every resize refreshes
    // it after the model's FormResize.
    auto* panel = Named(new QLabel(this), "Informer1");
    panel->setAlignment(Qt::AlignCenter);
    panel->setWordWrap(true);
    // Bold at 1.15 times the size, so a 10-point font becomes 11.5 points.
    panel->setFont(Emphasised(panel->font(), 1.15));
    panel->setStyleSheet(QStringLiteral(
        "QLabel#Informer1 { background-color: rgba(8, 14, 36, 232); color: #f4ecd8;"
        " border: 2px solid #e8c060; border-radius: 8px; padding: 8px; }"));
    BindLabel(form.Informer1, panel);
    UseModelGeometry(form.Informer1);
    resize(form.Width, form.Height);
  }

 protected:
  // The main form opens maximized, whatever size the constructor gave it.
  void Appear() override { showMaximized(); }

  // The title is painted by PaintBackdrop rather than held by a widget, so the backdrop is
  // repainted only when the caption text changed.
  void Refreshed() override {
    const QString title = Text(form_.Caption);
    if (title != title_) {
      title_ = title;
      update();
    }
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    PaintBackdrop(p, rect(), title_);
  }

  void resizeEvent(QResizeEvent* event) override {
    WindowView::resizeEvent(event);
    // Placing the panel is pure arithmetic: it runs on every resize, also while a dialog is open.
    form_.Width = width();
    form_.Height = height();
    ScreenOf().Guard(this, [this] { form_.FormResize(); });
    // Only the panel is re-read, since FormResize is what moves it.
    RefreshControl(form_.Informer1);
  }

 private:
  TInstallBulwix& form_;
  QString title_;
};

// ---- Tlang: the interface language ---------------------------------------------------------

class LangView : public WindowView {
 public:
  LangView(Tlang& form, QtScreen& screen, QWidget* parent) : WindowView(form, screen, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(12);
    auto* group = BindRadioGroup(form.RG1, Named(new RadioGroupWidget, "RG1"));
    group->setMinimumWidth(260);
    layout->addWidget(group);
    auto* row = new QHBoxLayout;
    row->addStretch();
    // The cast relies on BindButton handing back the DialogButton passed to it.
    auto* ok = static_cast<QPushButton*>(BindButton(form.Button1, DialogButton("Button1")));
    ok->setDefault(true);
    row->addWidget(ok);
    layout->addLayout(row);
    // SetFixedSize holds the dialog at the layout's size hint: it follows the number of radio
    // items, but the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setFocusProxy(ok);
  }
};

// ---- TYrnlang: the language of multi-language files ----------------------------------------

class YrnLangView : public WindowView {
 public:
  YrnLangView(TYrnlang& form, QtScreen& screen, QWidget* parent) : WindowView(form, screen, parent) {
    auto* layout = new QVBoxLayout(this);
    // No top or side margins, so the header panel reaches the window's edges; the body below adds
    // its own side margins.
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(12);

    auto* header = Named(new QFrame, "Panel1");
    header->setAutoFillBackground(true);
    QPalette pal = header->palette();
    pal.setColor(QPalette::Window, QColor(250, 250, 252));
    pal.setColor(QPalette::WindowText, QColor(24, 24, 32));
    header->setPalette(pal);
    header->setFrameShape(QFrame::NoFrame);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(18, 14, 18, 14);
    headerLayout->setSpacing(3);
    Bind(form.Panel1, header);
    TLabel* lines[] = {&form.Label1, &form.Label2, &form.Label3, &form.Label4};
    const char* names[] = {"Label1", "Label2", "Label3", "Label4"};
    // Four header lines, of which only the first is bold.
    for (int i = 0; i < 4; ++i) {
      auto* label = BindLabel(*lines[i], Named(new QLabel, names[i]));
      if (i == 0) label->setFont(Emphasised(label->font()));
      headerLayout->addWidget(label);
    }
    layout->addWidget(header);
    layout->addWidget(HorizontalRule("PanelRule"));

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 0, 16, 0);
    body->setSpacing(12);
    auto* group = BindRadioGroup(form.RG1, Named(new RadioGroupWidget, "RG1"));
    group->setMinimumWidth(320);
    body->addWidget(group);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = static_cast<QPushButton*>(BindButton(form.Button1, DialogButton("Button1")));
    ok->setDefault(true);
    row->addWidget(ok);
    body->addLayout(row);
    layout->addLayout(body);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setFocusProxy(ok);
  }
};

// ---- Tbulwix_1: the welcome screen ----------------------------------------------------------

class WelcomeView : public WindowView {
 public:
  WelcomeView(Tbulwix_1& form, QtScreen& screen, QWidget* parent) : WindowView(form, screen, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(18);
    auto* picture = BindImage(form.Image1, Named(new PictureWidget(PaintBanner), "Image1"));
    picture->setFixedWidth(BannerWidth);
    picture->setMinimumHeight(340);
    top->addWidget(picture);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->setContentsMargins(0, 6, 6, 0);
    TLabel* lines[] = {&form.Label1,  &form.Label2,  &form.Label3,  &form.Label4,  &form.Label5,
                       &form.Label6,  &form.Label7,  &form.Label8,  &form.Label9,  &form.Label10,
                       &form.Label11, &form.Label12, &form.Label13, &form.Label14, &form.Label15};
    for (int i = 0; i < 15; ++i) {
      // The names run from Label1 to Label15, matching the model's fields.
      const QByteArray name = "Label" + QByteArray::number(i + 1);
      auto* label = BindLabel(*lines[i], Named(new QLabel, name.constData()));
      // An empty line still takes its place, as the form's fixed rows do.
      label->setMinimumHeight(label->fontMetrics().height() + 2);
      if (i == 0) {
        label->setFont(Emphasised(label->font(), 1.35));
        // The enlarged heading needs a taller minimum than the one set just above: the height of
        // its 1.35-times font plus 8 pixels.
        label->setMinimumHeight(QFontMetrics(label->font()).height() + 8);
      }
      text->addWidget(label);
    }
    text->addStretch();
    top->addLayout(text, 1);
    layout->addLayout(top, 1);

    auto* bevel = HorizontalRule("Bevel1");
    layout->addWidget(bevel);
    Bind(form.Bevel1, bevel);

    auto* bottom = new QHBoxLayout;
    auto* version = BindLabel(form.Label16, Named(new QLabel, "Label16"));
    QPalette pal = version->palette();
    // The version line takes the disabled text colour from the palette, setting it apart from the
    // rest of the text.
    pal.setColor(QPalette::WindowText, pal.color(QPalette::Disabled, QPalette::WindowText));
    version->setPalette(pal);
    bottom->addWidget(version);
    bottom->addStretch();
    auto* next = static_cast<QPushButton*>(BindButton(form.BitBtn1, DialogButton("BitBtn1")));
    next->setDefault(true);
    bottom->addWidget(next);
    bottom->addWidget(BindButton(form.BitBtn2, DialogButton("BitBtn2")));
    layout->addLayout(bottom);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setFocusProxy(next);
  }
};

// ---- Tbulwix_2: components and the game folder ----------------------------------------------

// Paths have no spaces; a zero-width space after each separator lets a long one wrap there.
QString Breakable(QString text) {
  text.replace(QChar('\\'), QStringLiteral("\\\u200B"));
  return text;
}

class ComponentsView : public WindowView {
 public:
  ComponentsView(Tbulwix_2& form, QtScreen& screen, QWidget* parent) : WindowView(form, screen, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    auto* picture = BindImage(form.Image1, Named(new PictureWidget(PaintBanner), "Image1"));
    picture->setFixedWidth(BannerWidth);
    picture->setMinimumHeight(360);
    top->addWidget(picture);

    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    auto* caption1 = BindLabel(form.Label1, Named(new QLabel, "Label1"));
    caption1->setFont(Emphasised(caption1->font()));
    right->addWidget(caption1);
    // A click reports the model's current item index, while a tick reports the row that was
    // ticked.
    auto* list = BindCheckList(form.CLB1, Named(new QListWidget, "CLB1"),
                               [&form] { form.CLB1Click(form.CLB1.ItemIndex); },
                               [&form](int k) { form.CLB1ClickCheck(k); });
    list->setMinimumSize(380, 150);
    // Uniform sizes let the list skip measuring each item separately.
    list->setUniformItemSizes(true);
    list->setSpacing(2);
    right->addWidget(list, 3);
    right->addSpacing(6);
    auto* caption2 = BindLabel(form.Label2, Named(new QLabel, "Label2"));
    caption2->setFont(Emphasised(caption2->font()));
    right->addWidget(caption2);
    auto* memo = BindMemo(form.Memo1, Named(new QPlainTextEdit, "Memo1"));
    memo->setMinimumHeight(96);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    right->addWidget(memo, 2);
    right->addSpacing(8);

    auto* panel = Named(new QFrame, "Panel1");
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(10, 8, 8, 8);
    row->setSpacing(10);
    Bind(form.Panel1, panel);
    auto* folder = Named(new QLabel, "L4");
    folder->setTextFormat(Qt::PlainText);
    folder->setWordWrap(true);
    folder->setMinimumWidth(240);
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // L4 gets its own refresh instead of BindLabel so the path is made breakable first, and
    // setText runs only when the text changed.
    Bind(form.L4, folder, [this, &form, folder] {
      const QString text = Breakable(Text(form.L4.Caption));
      if (folder->text() != text) folder->setText(text);
    });
    row->addWidget(folder, 1);
    row->addWidget(BindButton(form.Button1, DialogButton("Button1")), 0, Qt::AlignVCenter);
    right->addWidget(panel);
    top->addLayout(right, 1);
    layout->addLayout(top, 1);

    auto* bevel = HorizontalRule("Bevel1");
    layout->addWidget(bevel);
    Bind(form.Bevel1, bevel);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* next = static_cast<QPushButton*>(BindButton(form.BitBtn1, DialogButton("BitBtn1")));
    next->setDefault(true);
    bottom->addWidget(next);
    bottom->addWidget(BindButton(form.BitBtn2, DialogButton("BitBtn2")));
    layout->addLayout(bottom);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    // Starts at 660 by 500; with SetMinimumSize the user can enlarge the window but not shrink it
    // below the layout's minimum.
    resize(660, 500);
    setFocusProxy(list);
  }
};

// ---- TBulwixInstall: gauge, slideshow and status line ---------------------------------------

class InstallView : public WindowView {
 public:
  InstallView(TBulwixInstall& form, QtScreen& screen, QWidget* parent) : WindowView(form, screen, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    auto* panel = Named(new QFrame, "Panel1");
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(2, 2, 2, 2);
    Bind(form.Panel1, panel);
    // Until a slide image is set, the picture draws the placeholder.
    auto* picture = BindImage(form.Image1, Named(new PictureWidget(PaintSlidePlaceholder), "Image1"));
    picture->setMinimumSize(480, 270);
    inner->addWidget(picture);
    layout->addWidget(panel, 1);

    auto* gauge = BindGauge(form.Gu, Named(new QProgressBar, "Gu"));
    gauge->setTextVisible(true);
    gauge->setMinimumHeight(22);
    layout->addWidget(gauge);

    auto* status = new QHBoxLayout;
    // l2 stands 20 pixels right of Label1.
    status->setSpacing(20);
    auto* caption = BindLabel(form.Label1, Named(new QLabel, "Label1"));
    caption->setFont(Emphasised(caption->font()));
    status->addWidget(caption);
    auto* line = BindLabel(form.l2, Named(new QLabel, "l2"));
    line->setMinimumWidth(200);
    status->addWidget(line, 1);
    // Cancel works while the pipeline runs, so it goes straight to the model's handler instead of
    // waiting, as other user events do, for the running handler to end.
    auto* cancel = Named(new QPushButton, "CancelButton");
    Bind(form.CancelButton, cancel, [this, &form, cancel] {
      cancel->setText(Text(form.CancelButton.Caption));
      // Enabled only while the control is enabled and the pipeline is running.
      cancel->setEnabled(form.CancelButton.Enabled && form.Running);
    });
    // A direct connection to the model's handler, bypassing BindButton.
    connect(cancel, &QPushButton::clicked, this, [&form] { form.CancelButtonClick(); });
    status->addWidget(cancel);
    layout->addLayout(status);
    layout->setSizeConstraint(QLayout::SetFixedSize);
  }

 protected:
  // While the pipeline runs, closing the window becomes a cancel request: the close is refused and
  // the model decides how to stop. Otherwise the base class handles the close.
  void closeEvent(QCloseEvent* event) override {
    auto& form = static_cast<TBulwixInstall&>(Model());
    if (Busy() && form.Running) {
      event->ignore();
      form.CancelButtonClick();
      return;
    }
    WindowView::closeEvent(event);
  }
};

}  // namespace

std::unique_ptr<WindowView> CreateView(Window& window, QtScreen& screen, QWidget* parent) {
  // Matching is by exact class name; an unknown name throws, which Guard in QtScreen::Run shows
  // and treats as a cancel.
  const std::string& name = window.ClassName();
  // The main form's view takes no parent, even when one is passed.
  if (name == "TInstallBulwix") return std::make_unique<MainView>(static_cast<TInstallBulwix&>(window), screen);
  if (name == "Tbulwix_1") return std::make_unique<WelcomeView>(static_cast<Tbulwix_1&>(window), screen, parent);
  if (name == "Tbulwix_2")
    return std::make_unique<ComponentsView>(static_cast<Tbulwix_2&>(window), screen, parent);
  if (name == "TBulwixInstall")
    return std::make_unique<InstallView>(static_cast<TBulwixInstall&>(window), screen, parent);
  if (name == "TBulwixUninstall")
    return CreateUninstallView(static_cast<TBulwixUninstall&>(window), screen, parent);
  if (name == "Tlang") return std::make_unique<LangView>(static_cast<Tlang&>(window), screen, parent);
  if (name == "TYrnlang") return std::make_unique<YrnLangView>(static_cast<TYrnlang&>(window), screen, parent);
  throw InstallError("No view for the window " + name);
}
