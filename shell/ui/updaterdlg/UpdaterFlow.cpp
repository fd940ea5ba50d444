#include "shell/ui/updaterdlg/UpdaterFlow.h"

#include "shell/ui/app/ShellStrings.h"

bool CUpdaterFlow::Begin() {
  if (busy_) return false;
  busy_ = true;
  cancelled_ = false;
  waitingForPackage_ = false;
  result_ = kResultNotStarted;
  step_ = Step::Checking;
  return true;
}

CUpdaterFlow::Action CUpdaterFlow::End(Action action, int result) {
  step_ = Step::Ended;
  waitingForPackage_ = false;
  result_ = result;
  return action;
}

CUpdaterFlow::Action CUpdaterFlow::OnCheckFinish(bool newer) {
  if (step_ != Step::Checking) return Action::None;
  // A cancelled check found nothing the user wants to hear about.
  if (cancelled_) return End(Action::EndNotStarted, kResultNotStarted);
  if (!newer) return End(Action::EndUpToDate, kResultNotStarted);
  step_ = Step::Asking;
  return Action::Ask;
}

CUpdaterFlow::Action CUpdaterFlow::OnAnswer(bool yes, bool transfersRunning) {
  if (step_ != Step::Asking) return Action::None;
  if (!yes) return End(Action::EndNotStarted, kResultNotStarted);
  if (transfersRunning) return End(Action::RefuseWhileTransfers, kResultNotStarted);
  step_ = Step::Downloading;
  return Action::StartDownload;
}

CUpdaterFlow::Action CUpdaterFlow::OnDownloadFinish(bool downloaded) {
  if (step_ != Step::Downloading) return Action::None;
  if (!downloaded || cancelled_) return End(Action::EndNotStarted, kResultNotStarted);
  step_ = Step::Installing;
  return Action::Install;
}

CUpdaterFlow::Action CUpdaterFlow::OnInstallResult(bool started, bool package) {
  if (step_ != Step::Installing || waitingForPackage_) return Action::None;
  if (started && package) {
    waitingForPackage_ = true;
    return Action::WaitForInstall;
  }
  return started ? End(Action::EndStarted, kResultStarted) : End(Action::EndInstallFailed, kResultNotStarted);
}

CUpdaterFlow::Action CUpdaterFlow::OnPackageInstalled(bool installed) {
  if (step_ != Step::Installing || !waitingForPackage_) return Action::None;
  waitingForPackage_ = false;
  return installed ? End(Action::EndStarted, kResultStarted) : End(Action::EndPackageFailed, kResultNotStarted);
}

bool CUpdaterFlow::OnCancel() {
  if (step_ == Step::Checking || step_ == Step::Downloading) {
    cancelled_ = true;
    return true;
  }
  return false;
}

void CUpdaterFlow::OnEnd() {
  cancelled_ = true;
  if (step_ != Step::Ended) End(Action::None, kResultNotStarted);
}

int CUpdaterFlow::Finish() {
  busy_ = false;
  if (step_ != Step::Ended) End(Action::None, kResultNotStarted);
  return result_;
}

namespace {

struct Text {
  int id;
  const char* en;
  const char* ja;
  const char* zh;
};

const Text kTexts[] = {
    {IDS_UPDATE_AVAILABLE, "New version of CorvaneShell is available.\nWould you like to update?",
     "新しいバージョンのCorvaneShellがあります。\nアップデートしますか。", "发现CorvaneShell新版本。\n您要更新吗?"},
    {IDS_UPDATE_LAUNCH_FAILED, "Failed to launch CorvaneShell Installer!",
     "CorvaneShellインストーラの起動に失敗しました！", "CorvaneShell安装程序启动失败！"},
    {IDS_UPDATE_UP_TO_DATE, "CorvaneShell version is up to date.", "CorvaneShellは最新です。",
     "CorvaneShell已为最新版本。"},
    {IDS_UPDATE_DOWNLOADING, "Downloading lastest version of CorvaneShell...",
     "CorvaneShellの新しいバージョンをダウンロード中...", "正在下载CorvaneShell最新版本..."},
    {IDS_UPDATE_CHECKING, "Checking for Updates...", "アップデートを確認しています...", "检查更新..."},
    {IDS_UPDATE_CONNECTING, "Connecting...", "接続中...", "正在连接..."},
    {IDS_UPDATE_INSTALLING, "Installing the CorvaneShell update...", "CorvaneShellのアップデートをインストールしています...",
     "正在安装CorvaneShell更新..."},
    {IDS_UPDATE_REFUSED, "The CorvaneShell update was not installed.\nPermission to install it was refused.",
     "CorvaneShellのアップデートはインストールされませんでした。\nインストールの許可が得られませんでした。",
     "CorvaneShell更新未安装。\n安装权限被拒绝。"},
    {IDS_UPDATE_INSTALL_FAILED,
     "The CorvaneShell update was not installed.\nThe package installer failed (exit code %d).",
     "CorvaneShellのアップデートはインストールされませんでした。\nパッケージのインストールに失敗しました（終了コード %d）。",
     "CorvaneShell更新未安装。\n软件包安装失败（退出代码 %d）。"},
};

}  // namespace

std::string UpdaterText(int id) {
  const ShellLanguage language = CurrentShellLanguage();
  for (const Text& t : kTexts) {
    if (t.id != id) continue;
    return language == ShellLanguage::Japanese ? t.ja : language == ShellLanguage::Chinese ? t.zh : t.en;
  }
  return ShellString(id);
}
