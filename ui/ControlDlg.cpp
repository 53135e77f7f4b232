#include "ui/ControlDlg.h"

#include <initializer_list>

#include "ui/ConDlg.h"
#include "ui/DialogUnits.h"
#include "ui/PanelColours.h"
#include "ui/ServiceDlg.h"
#include "ui/SessionDlg.h"

namespace {
constexpr int kClientEdge = 2;  // the sunken edge around the client area
}

CControlDlg::CControlDlg(QWidget* parent) : QFrame(parent) {
  const CDialogUnits du = CDialogUnits::eightPoint();
  setFont(du.font());
  setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  // The template gives the client area; the edge lies around it.
  QRect client = du.rect(3, 15, 467, 287);
  setGeometry(client.adjusted(0, 0, 2 * kClientEdge, 2 * kClientEdge));
  setContentsMargins(0, 0, 0, 0);
  fillBackground(this, kControlPanelGrey);
  conDlg_ = std::make_unique<CConDlg>(this);
  serviceDlg_ = std::make_unique<CServiceDlg>(this);
  sessionDlg_ = std::make_unique<CSessionDlg>(this);
  // Panels sit in the client area, inside the edge.
  for (QWidget* panel : std::initializer_list<QWidget*>{conDlg_.get(), serviceDlg_.get(), sessionDlg_.get()}) {
    panel->move(panel->pos() + QPoint(kClientEdge, kClientEdge));
  }
}

CControlDlg::~CControlDlg() = default;

void CControlDlg::OnInitDialog() {
  conDlg_->OnInitDialog();
  conDlg_->show();
  serviceDlg_->OnInitDialog();
  serviceDlg_->show();
  sessionDlg_->OnInitDialog();
  sessionDlg_->show();
}

void CControlDlg::DestroyWindow() {
  conDlg_->DestroyWindow();
  serviceDlg_->DestroyWindow();
  sessionDlg_->DestroyWindow();
  hide();
}
