/*
 * Shows the service directory as a three-column list in a panel placed in 8-point dialog units.
 * OnInitDialog adds the columns and registers the panel as a directory listener. Each
 * notifyServiceChanged rebuilds every row from the directory's entries and keeps the selection by
 * index. DestroyWindow unregisters at most once and hides the panel.
 */
#include "ui/ServiceDlg.h"

#include <QLabel>

#include <vector>

#include "core/Singletons.h"
#include "ui/DialogUnits.h"
#include "ui/MFCListCtrlEx.h"
#include "ui/PanelColours.h"

CServiceDlg::CServiceDlg(QWidget* parent) : QWidget(parent) {
  const CDialogUnits du = CDialogUnits::eightPoint();
  setFont(du.font());
  setGeometry(du.rect(300, 5, 160, 113));
  fillBackground(this, kButtonFace);
  title_ = std::make_unique<QLabel>(QStringLiteral("Service List"), this);
  title_->setGeometry(du.rect(7, 0, 37, 8));
  CDialogUnits::growToFit(title_.get());
  list_ = std::make_unique<CMFCListCtrlEx>(this);
  list_->setGeometry(du.rect(6, 12, 150, 96));
  hide();  // the control panel shows it
}

CServiceDlg::~CServiceDlg() = default;

void CServiceDlg::OnInitDialog() {
  list_->SetExtendedStyle();
  list_->InsertColumn(0, QStringLiteral("Node Name"), 100);
  list_->InsertColumn(1, QStringLiteral("Service Name"), 100);
  // This 10 px column has no title, and every row gives it an empty text.
  list_->InsertColumn(2, QString(), 10);
  getServiceDirectory()->addListener(this);
  registered_ = true;
}

void CServiceDlg::DestroyWindow() {
  // registered_ makes a second call, or a call before OnInitDialog, do nothing.
  if (!registered_) return;
  registered_ = false;
  getServiceDirectory()->removeListener(this);
  hide();
}

void CServiceDlg::notifyServiceChanged() {
  std::vector<QStringList> rows;
  for (const ServiceEntry& entry : getServiceDirectory()->entries()) {
    rows.push_back({QString::fromStdU16String(entry.nodeName), QString::fromStdU16String(entry.serviceName),
                    QString()});
  }
  list_->rebuild(rows);
}
