/*
 * Runs the updater's decisions as a small state machine and supplies its texts. A run goes through
 * Checking, Asking and Downloading, then either straight to Ended or, for a package, through
 * Installing. Each event method first compares step_ with the one step it belongs to, so an event
 * that comes in another step changes nothing. End() sets the result, and no method leaves Ended,
 * so the first result stands.
 */
#include "agent/app/updaterdlg/UpDaterFlow.h"

#include <cstdlib>
#include <string_view>

void CUpDaterFlow::End(int result) {
  step_ = Step::Ended;
  result_ = result;
}

bool CUpDaterFlow::OnCheck(bool haveLocalVersion, bool offered) {
  if (step_ != Step::Checking) return false;
  if (!haveLocalVersion || !offered) {
    End(kResultGoOn);
    return false;
  }
  step_ = Step::Asking;
  return true;
}

bool CUpDaterFlow::OnAnswer(bool yes) {
  if (step_ != Step::Asking) return false;
  if (!yes) {
    End(kResultGoOn);
    return false;
  }
  step_ = Step::Downloading;
  return true;
}

bool CUpDaterFlow::OnCancel() {
  if (step_ != Step::Downloading) return false;
  // The step stays Downloading: the run ends only when OnUpdaterDone reports the stopped download
  // and finds cancelled_ set.
  cancelled_ = true;
  return true;
}

bool CUpDaterFlow::OnUpdaterDone(bool downloaded, bool haveInstaller) {
  if (step_ != Step::Downloading) return false;
  if (!downloaded || !haveInstaller || cancelled_) {
    End(kResultGoOn);
    return false;
  }
  // step_ is left at Downloading because OnInstallerStart accepts its report only in that step.
  return true;
}

bool CUpDaterFlow::OnInstallerStart(bool started, bool package) {
  if (step_ != Step::Downloading) return false;
  if (started && package) {
    step_ = Step::Installing;
    return true;
  }
  // Reached by a program, started or not, and by a package that did not start.
  End(started && !cancelled_ ? kResultInstallerStarted : kResultGoOn);
  return false;
}

void CUpDaterFlow::OnInstallEnd(bool installed) {
  if (step_ != Step::Installing) return;
  End(installed ? kResultInstallerStarted : kResultGoOn);
}

namespace {

bool JapaneseUi() {
  // The first variable that is set and not empty decides alone: LC_ALL=C with LANG=ja_JP.UTF-8
  // gives English.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::string_view(value).starts_with("ja");
  }
  return false;
}

}  // namespace

std::string UpDaterText(int id) {
  const bool ja = JapaneseUi();
  switch (id) {
    case IDS_UPDATER_CHECKING:
      return ja ? "アップデートチェック中" : "Checking for updates...";
    case IDS_UPDATER_TITLE:
      return "Corvane UpDater";
    case IDS_UPDATER_QUESTION:
      return ja ? "アップデートを検知しました、アップデートを行いますか？"
                : "Updates are available. Do you wan to update Corvane ?";
    case IDS_UPDATER_CANCEL:
      return ja ? "キャンセル" : "Cancel";
    case IDS_UPDATER_INSTALLING:
      return ja ? "アップデートをインストールしています..." : "Installing the update...";
    case IDS_UPDATER_REFUSED:
      return ja ? "アップデートはインストールされませんでした。\nインストールの許可が得られませんでした。"
                : "The update was not installed.\nPermission to install it was refused.";
    // The %d is returned unfilled for the caller to format, so both languages must keep exactly
    // one.
    case IDS_UPDATER_INSTALL_FAILED:
      return ja ? "アップデートはインストールされませんでした。\nパッケージのインストールに失敗しました（終了"
                  "コード %d）。"
                : "The update was not installed.\nThe package installer failed (exit code %d).";
    case IDS_UPDATER_UNVERIFIED:
      return ja ? "アップデートはインストールされませんでした。\nダウンロードしたファイルの署名を確認できませ"
                  "んでした。"
                : "The update was not installed.\nThe signature of the downloaded file could not be "
                  "verified.";
    case IDS_UPDATER_DOWNLOAD_FAILED:
      return ja ? "アップデートはインストールされませんでした。\nダウンロードに失敗しました。"
                : "The update was not installed.\nThe download failed.";
    case IDS_UPDATER_START_FAILED:
      return ja ? "アップデートはインストールされませんでした。\nインストーラーを起動できませんでした。"
                : "The update was not installed.\nThe installer could not be started.";
  }
  return {};
}
