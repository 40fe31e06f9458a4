/*
 * Builds the uninstall window's Qt view: a heading, a check list of components, a gauge, and a
 * bottom row with the status line and the Remove and Close buttons. Each widget is bound to the
 * matching control of the TBulwixUninstall model, so refreshes show the model's values and clicks
 * reach its handlers. Only ticking an item is passed on, to CLB1ClickCheck; a plain click has no
 * handler here.
 */
#include "gui/UninstallView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/WindowView.h"
#include "install/UninstallWindow.h"

namespace {

// Sets the object name and returns the same widget, so a widget is created, named and bound in one
// expression.
template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

class UninstallView : public WindowView {
 public:
  UninstallView(TBulwixUninstall& form, QtScreen& screen, QWidget* parent) : WindowView(form, screen, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    auto* heading = BindLabel(form.Label1, Named(new QLabel, "Label1"));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    // Each item is the title over a line of what the component did; the lines wrap in the list.
    auto* list = BindCheckList(form.CLB1, Named(new QListWidget, "CLB1"), {},
                               [&form](int k) { form.CLB1ClickCheck(k); });
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Adjust lays the items out again when the list resizes, so wrapped lines reflow with its
    // width.
    list->setResizeMode(QListView::Adjust);
    list->setSpacing(3);
    list->setMinimumSize(560, 260);
    layout->addWidget(list, 1);

    // The install window's gauge.
    auto* gauge = BindGauge(form.Gu, Named(new QProgressBar, "Gu"));
    gauge->setTextVisible(true);
    gauge->setMinimumHeight(22);
    layout->addWidget(gauge);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(20);
    auto* status = BindLabel(form.l2, Named(new QLabel, "l2"));
    status->setMinimumWidth(200);
    bottom->addWidget(status, 1);
    auto* remove = Named(new QPushButton, "RemoveButton");
    remove->setMinimumWidth(96);
    remove->setAutoDefault(false);
    BindButton(form.RemoveButton, remove);
    bottom->addWidget(remove);
    auto* close = Named(new QPushButton, "CloseButton");
    close->setMinimumWidth(96);
    close->setAutoDefault(false);
    BindButton(form.CloseButton, close);
    bottom->addWidget(close);
    layout->addLayout(bottom);
    // SetMinimumSize keeps the window from shrinking below what the layout needs, while the resize
    // below applies the model's stored size on top of that.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    resize(form.Width, form.Height);
    setFocusProxy(list);
  }
};

}  // namespace

std::unique_ptr<WindowView> CreateUninstallView(TBulwixUninstall& form, QtScreen& screen, QWidget* parent) {
  return std::make_unique<UninstallView>(form, screen, parent);
}
