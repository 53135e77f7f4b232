/*
 * Implements the node panel that the control panel shows. Construction only builds the controls.
 * OnInitDialog must follow: it adds the list columns, reads ONLINE, registers the panel as the
 * node manager's UI listener and starts listening when the flag is 1. DestroyWindow undoes that
 * registration and writes ONLINE back. UpdateData copies the switch state, status text and port
 * text between the controls and member fields, so handlers take from the controls before acting
 * and show after changing fields. Manager notifications repaint the status or rebuild the list,
 * and WM_STREAM_PACKET drives the manager's packet dispatch.
 */
#include "ui/ConDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <vector>

#include "control/TcpControlStream.h"
#include "core/Singletons.h"
#include "platform/Profile.h"
#include "relay/PortRange.h"
#include "ui/DialogUnits.h"
#include "ui/MFCListCtrlEx.h"
#include "ui/MessageBoxSeam.h"
#include "ui/PanelColours.h"
#include "ui/PropatyDlg.h"

namespace {
// Kinds 1, 2 and 3 have names; 0, negative values and anything above 3 get the undefined text.
QString kindText(int kind) {
  switch (kind) {
    case 1:
      return QStringLiteral("CL");
    case 2:
      return QStringLiteral("SV");
    case 3:
      return QStringLiteral("HB");
    default:
      return QStringLiteral("未定義");
  }
}

// A static with the sunken two-pixel client edge.
std::unique_ptr<QLabel> edgedStatic(const QString& text, QWidget* parent) {
  auto label = std::make_unique<QLabel>(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  return label;
}
}  // namespace

CConDlg::CConDlg(QWidget* parent) : QWidget(parent) {
  const CDialogUnits du = CDialogUnits::eightPoint();
  setFont(du.font());
  setGeometry(du.rect(5, 5, 286, 113));
  fillBackground(this, kNodePanelGrey);
  createControls();
  hide();  // the control panel shows it
}

CConDlg::~CConDlg() = default;

void CConDlg::createControls() {
  const CDialogUnits du = CDialogUnits::eightPoint();
  group_ = std::make_unique<QGroupBox>(QStringLiteral("中継Center"), this);
  group_->setGeometry(du.rect(1, 1, 90, 107));

  listenSwitch_ = std::make_unique<QPushButton>(QStringLiteral("待ち受け"), this);
  // The switch is checkable, so a click flips its checked state before clicked fires, and
  // OnListenClicked then reads the new state.
  listenSwitch_->setCheckable(true);
  listenSwitch_->setGeometry(du.rect(6, 12, 36, 23));
  connect(listenSwitch_.get(), &QPushButton::clicked, this, [this] { OnListenClicked(); });

  status_ = edgedStatic(QStringLiteral("未接続"), this);
  status_->setGeometry(du.rect(43, 16, 44, 15));
  status_->setAutoFillBackground(true);

  settingsButton_ = std::make_unique<QPushButton>(QStringLiteral("設定"), this);
  settingsButton_->setGeometry(du.rect(6, 36, 36, 24));
  connect(settingsButton_.get(), &QPushButton::clicked, this, [this] { OnSettings(); });

  port_ = edgedStatic(QStringLiteral("99999"), this);
  port_->setGeometry(du.rect(6, 66, 44, 12));
  fillBackground(port_.get(), kWhite);
  port_->hide();

  listTitle_ = std::make_unique<QLabel>(QStringLiteral("Connect Node List"), this);
  listTitle_->setGeometry(du.rect(105, 0, 59, 8));
  CDialogUnits::growToFit(listTitle_.get());

  nodeList_ = std::make_unique<CMFCListCtrlEx>(this);
  nodeList_->setGeometry(du.rect(96, 12, 186, 96));
}

void CConDlg::OnInitDialog() {
  nodeList_->SetExtendedStyle();
  nodeList_->InsertColumn(0, QStringLiteral("Node Name"), 100);
  nodeList_->InsertColumn(1, QStringLiteral("kind"), 40);
  nodeList_->InsertColumn(2, QStringLiteral("IpAddress"), 90);
  nodeList_->InsertColumn(3, QStringLiteral("Port"), 50);
  nodeList_->InsertColumn(4, QString(), 10);

  CClientNodeManager* nodes = getClientNodeManager();
  settingsPath_ = nodes->getSettingsPath();
  // A missing key keeps listenFlag_ at its initial 0. Any value other than 1 leaves the panel
  // offline, and UpdateData(false) unchecks the switch.
  listenFlag_ = static_cast<int>(GetPrivateProfileIntW("SYSTEM", "ONLINE", listenFlag_, settingsPath_));
  // The listener is set and initialised_ raised before listening starts. That way any status
  // notification from startListening reaches this panel, and DestroyWindow has work to do.
  nodes->setUIListener(this);
  initialised_ = true;
  showListenPort();
  if (listenFlag_ == 1) {
    startListeningIfOffline();
  } else {
    // No notification comes on this path, so the OFFLINE text is set here.
    statusText_ = QStringLiteral("OFFLINE");
  }
  UpdateData(false);
}

void CConDlg::DestroyWindow() {
  // Only the first call after OnInitDialog detaches and saves; later calls do nothing.
  if (!initialised_) return;
  initialised_ = false;
  getClientNodeManager()->setUIListener(nullptr);
  saveOnlineSetting();
  hide();
}

LRESULT CConDlg::WindowProc(UINT message, WPARAM wParam, LPARAM) {
  // wParam carries the stream number; all other messages are ignored, and every message returns 0.
  if (message == WM_STREAM_PACKET) getClientNodeManager()->dispatchPackets(static_cast<int>(wParam));
  return 0;
}

void CConDlg::saveOnlineSetting() {
  // Taking from the controls first means the saved value is the switch state, so ONLINE=2 read at
  // start is written back as 0.
  UpdateData(true);
  WritePrivateProfileStringW("SYSTEM", "ONLINE", std::to_string(listenFlag_), settingsPath_);
}

void CConDlg::showListenPort() {
  portText_ = QString::number(getClientNodeManager()->listenPort);
  UpdateData(false);
}

void CConDlg::notifyListenStatus() {
  bool online = getClientNodeManager()->status == CClientNodeManager::kOnline;
  statusText_ = online ? QStringLiteral("ONLINE") : QStringLiteral("OFFLINE");
  UpdateData(false);
}

void CConDlg::notifyNodeList() {
  std::vector<QStringList> rows;
  // Builds one row per manager entry, in the manager's order: name, kind text, address, port and
  // an empty column.
  for (const NodeEntry& row : getClientNodeManager()->nodes) {
    rows.push_back({QString::fromStdU16String(row.nodeName), kindText(row.kind),
                    QString::fromStdU16String(row.ipAddress), QString::number(row.port), QString()});
  }
  nodeList_->rebuild(rows);
}

void CConDlg::OnListenClicked() {
  // After the toggle, listenFlag_ equal to 1 means the operator switched the server on.
  UpdateData(true);
  if (listenFlag_ == 1) {
    startListeningIfOffline();
    return;
  }
  // With nodes connected, the operator is asked first. No restores the flag and the check and
  // keeps listening; Yes, or having no nodes at all, stops listening.
  if (!getClientNodeManager()->nodes.empty()) {
    int answer = appMessageBox(this, QStringLiteral("現在Agentノードから接続中ですがOFFLINEにしますか？"),
                               CMessageBoxSeam::kYesNo);
    if (answer == CMessageBoxSeam::IDNO) {
      listenFlag_ = 1;
      UpdateData(false);
      return;
    }
  }
  getClientNodeManager()->stopListening();
}

void CConDlg::OnSettings() {
  // The port settings cannot change while the server is online.
  if (getClientNodeManager()->status == CClientNodeManager::kOnline) {
    appMessageBox(this, QStringLiteral("ONLINE中は設定を変更できません."), CMessageBoxSeam::kOk);
    return;
  }
  CPropatyDlg dlg(this);
  dlg.nodePort = getClientNodeManager()->listenPort;
  dlg.rangeEnabled = getPortRange()->enabled;
  dlg.minPort = getPortRange()->minPort;
  dlg.maxPort = getPortRange()->maxPort;
  // Cancelling, or a refused range, leaves both the port and the range untouched.
  if (dlg.exec() != QDialog::Accepted) return;

  // The dialog ran its own event loop: the objects are looked up again.
  CClientNodeManager* nodes = getClientNodeManager();
  nodes->listenPort = static_cast<std::uint16_t>(dlg.nodePort);
  // The port is written to the settings file now, while the range stays in memory only.
  nodes->saveListenPort();
  showListenPort();
  CPortRange* range = getPortRange();
  range->enabled = dlg.rangeEnabled;
  // A disabled range keeps its old bounds and next port. An enabled range takes the new bounds and
  // sets nextPort to the minimum; for example, 40000..40019 gives nextPort 40000.
  if (dlg.rangeEnabled != 0) {
    range->minPort = dlg.minPort;
    range->nextPort = dlg.minPort;
    range->maxPort = dlg.maxPort;
  }
}

void CConDlg::UpdateData(bool take) {
  // With take, values go from the controls into the fields; otherwise they go from the fields into
  // the controls, and the status colour is repainted.
  if (take) {
    statusText_ = status_->text();
    listenFlag_ = listenSwitch_->isChecked() ? 1 : 0;
    portText_ = port_->text();
    return;
  }
  status_->setText(statusText_);
  listenSwitch_->setChecked(listenFlag_ == 1);
  port_->setText(portText_);
  paintStatus();
}

void CConDlg::paintStatus() {
  // The colour follows the text on show, so any path that displays "ONLINE" turns it green.
  fillBackground(status_.get(), status_->text() == QStringLiteral("ONLINE") ? kGreen : kWhite);
}

void CConDlg::startListeningIfOffline() {
  CClientNodeManager* nodes = getClientNodeManager();
  // The notify window is set on every call so that packets reach this panel. Listening starts only
  // from kOffline, so a second call while online does not restart it.
  nodes->setNotifyWindow(handle());
  if (nodes->status == CClientNodeManager::kOffline) nodes->startListening();
}
