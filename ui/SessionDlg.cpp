/*
 * Shows the session manager's sessions as an eight-column list in a panel placed in 8-point dialog
 * units. OnInitDialog adds the columns and registers the panel as a UI listener. Each
 * notifySessionChanged rebuilds all rows from the sessions and keeps the selection by index.
 * DestroyWindow unregisters at most once and hides the panel.
 */
#include "ui/SessionDlg.h"

#include <QLabel>

#include <vector>

#include "core/Singletons.h"
#include "ui/DialogUnits.h"
#include "ui/MFCListCtrlEx.h"
#include "ui/PanelColours.h"

CSessionDlg::CSessionDlg(QWidget* parent) : QWidget(parent) {
  const CDialogUnits du = CDialogUnits::eightPoint();
  setFont(du.font());
  // In 8-point units this comes to 681 x 250 px at (8, 203), since 5 * 1.5 = 7.5 rounds to 8 and
  // 154 * 1.625 = 250.25 to 250; the control panel later shifts it by its edge.
  setGeometry(du.rect(5, 125, 454, 154));
  fillBackground(this, kButtonFace);
  list_ = std::make_unique<CMFCListCtrlEx>(this);
  list_->setGeometry(du.rect(6, 12, 444, 138));
  title_ = std::make_unique<QLabel>(QStringLiteral("Session List"), this);
  title_->setGeometry(du.rect(15, 0, 38, 8));
  CDialogUnits::growToFit(title_.get());
  hide();  // the control panel shows it
}

CSessionDlg::~CSessionDlg() = default;

void CSessionDlg::OnInitDialog() {
  list_->SetExtendedStyle();
  const std::pair<const char*, int> columns[] = {
      {"Session id", 80},    {"Src Node Name", 100},    {"Req id", 80},    {"Src Lport", 80},
      {"Dst Node Name", 100}, {"Dst Service Name", 100}, {"Dst Lport", 80}, {"", 10},
  };
  int index = 0;
  // Titles are read as Latin-1; the last entry is an untitled 10 px column, matched by the empty
  // last text in each row.
  for (const auto& [title, width] : columns) list_->InsertColumn(index++, QString::fromLatin1(title), width);
  getSessionManager()->addUIListener(this);
  registered_ = true;
}

void CSessionDlg::DestroyWindow() {
  // A repeated call, or one before OnInitDialog, returns here without touching the session
  // manager.
  if (!registered_) return;
  registered_ = false;
  getSessionManager()->removeUIListener(this);
  hide();
}

void CSessionDlg::notifySessionChanged() {
  std::vector<QStringList> rows;
  // Rows follow the order in which sessions() yields the sessions; numbers are shown in decimal.
  for (const auto& session : getSessionManager()->sessions()) {
    rows.push_back({QString::number(session->sessionId), QString::fromStdU16String(session->getSrcNodeName()),
                    QString::number(session->reqId), QString::number(session->srcLport),
                    QString::fromStdU16String(session->getDstNodeName()),
                    QString::fromStdU16String(session->getDstServiceName()), QString::number(session->dstLport),
                    QString()});
  }
  list_->rebuild(rows);
}
