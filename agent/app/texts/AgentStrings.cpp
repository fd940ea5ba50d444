/*
 * Turns a text id and a language name into the wording that the agent's windows and message boxes
 * show. The wordings sit in one constant table, and the lookup walks it from the top and copies
 * the matching text into a new string, so callers share no state and need no set-up first.
 */
#include "agent/app/texts/AgentStrings.h"

namespace {

// One row holds both wordings of an id. The pointers refer to string literals, which live as long
// as the program, so nothing here is owned or freed.
struct Text {
  int id;
  const char* en;
  const char* ja;
};

// The rows need no order, as 143 before 142 shows, but an id must stay unique: the scan stops at
// the first match and a second row would be unreachable.
const Text kTexts[] = {
    {102, "Corvane@Agent - Signup", "Corvane@Agent - サインアップ"},
    {103, "Are you sure you want to abort signup?", "サインアップの途中ですが終了してもよろしいですか？"},
    {105, "Failed to send E-mail", "メールアドレスの送信に失敗しました。"},
    {106, "E-mail address was not entered", "メールアドレスが入力されていません。"},
    {107, "E-mail address is incorrect.", "メールアドレスの形式が不正です。"},
    {108, "This E-mail address is already being used.", "入力したメールアドレスは既に登録されています。"},
    {109, "Signup failed unexpectedly.", "予期せぬエラーが発生したため、サインアップに失敗しました。"},
    {110, "Signup key is incorrect.\nPlease check it again.",
     "サインアップキーが間違っています。\nメール本文中のサインアップキーを再度ご確認ください。"},
    {111, "Signup key or password was not entered",
     "サインアップキー、またはパスワードが入力されていません。"},
    {112, "Signup key is no longer valid.\nPlease restart and get a new signup key.",
     "サインアップキーの有効期限が切れています。\n最初からやり直して新しいサインアップキーを取得してください"
     "。"},
    {113, "Authentication failed.\nE-mail address or password is incorrect.",
     "認証に失敗しました。\nメールアドレスかパスワードが間違っています。"},
    {119, "Google Desktop Search is not installed.", "Google Desktop Search がインストールされていません。"},
    {120, "Failed to change the region", "地域変更に失敗"},
    {121, "Failed to change the nodename", "ノード名変更に失敗"},
    {122, "Failed to change the password", "パスワード変更に失敗"},
    {123, "Choose MyStorage folder", "MyStorage フォルダの選択"},
    {124, "Choose public_html folder", "public_html フォルダの選択"},
    {125, "Settings saved", "設定を保存しました。"},
    {126, "Settings have been changed. Do you wan to save them?", "変更があります、保存しますか ?"},
    {130, "ID/Password for the Shared Disk is incorrect",
     "public_htmlを共有ディスクとして使用する場合の ID/password が無効な文字列です"},
    {133, "Recoll, the desktop search engine, is not installed.",
     "デスクトップ検索エンジン Recoll がインストールされていません。"},
    {140, "The public_html folder cannot be the agent's settings folder or a folder that contains it.",
     "public_html フォルダには、エージェントの設定フォルダおよびそれを含むフォルダを指定できません。"},
    {141, "Failed to register with Google Desktop Search.", "Google Desktop Search への登録に失敗しました。"},
    {143, "The settings could not be saved. See cvagent.log.",
     "設定を保存できませんでした。cvagent.log をご覧ください。"},
    {142, "Nothing was changed: there is nothing to save.",
     "変更された設定はありません。保存するものはありません。"},
};

}  // namespace

std::string LoadAgentString(int id, const std::string& language) {
  // The language is compared exactly: 125 with "ja" gives the Japanese text, while 125 with "JA"
  // or "" gives "Settings saved".
  for (const Text& t : kTexts)
    if (t.id == id) return language == "ja" ? t.ja : t.en;
  return "";
}
