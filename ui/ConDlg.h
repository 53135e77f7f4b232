#pragma once
// The node panel: the listen switch "待ち受け", the listening status, the port settings button and the
// live list of connected nodes. Its message window receives WM_STREAM_PACKET, so every control packet
// is handled on behalf of this panel.
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

#include "control/ClientNodeManager.h"
#include "platform/MessageWindow.h"

class QGroupBox;
class QLabel;
class QPushButton;
class CMFCListCtrlEx;

class CConDlg : public QWidget, public CMessageWindow, public CClientNodeUIListener {
 public:
  explicit CConDlg(QWidget* parent);
  ~CConDlg() override;

  /// Columns, ONLINE from the settings file, listener, port text; starts listening if ONLINE is 1.
  void OnInitDialog();
  /// Detaches from the node manager and writes ONLINE.
  void DestroyWindow();
  /// WM_STREAM_PACKET runs the command pump for the stream in wParam.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  /// Takes the listen switch from the control and writes it as key ONLINE.
  void saveOnlineSetting();
  void showListenPort();

  // CClientNodeUIListener
  void notifyListenStatus() override;
  void notifyNodeList() override;

  /// Click on the listen switch (1000).
  void OnListenClicked();
  /// Click on "設定" (1003): the port settings command.
  void OnSettings();

  QPushButton* listenSwitch() const { return listenSwitch_.get(); }
  QPushButton* settingsButton() const { return settingsButton_.get(); }
  QLabel* statusStatic() const { return status_.get(); }
  QLabel* portStatic() const { return port_.get(); }
  CMFCListCtrlEx* nodeList() const { return nodeList_.get(); }

 private:
  void createControls();
  /// Data exchange: towards the controls (show) or from them (take).
  void UpdateData(bool take);
  /// The status static is green while it reads "ONLINE", white otherwise.
  void paintStatus();
  void startListeningIfOffline();

  std::string settingsPath_;
  QString statusText_;
  int listenFlag_ = 0;
  QString portText_;
  bool initialised_ = false;

  std::unique_ptr<QGroupBox> group_;
  std::unique_ptr<QPushButton> listenSwitch_;
  std::unique_ptr<QLabel> status_;
  std::unique_ptr<QPushButton> settingsButton_;
  std::unique_ptr<QLabel> port_;
  std::unique_ptr<QLabel> listTitle_;
  std::unique_ptr<CMFCListCtrlEx> nodeList_;
};
