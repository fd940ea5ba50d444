/*
 * Holds the wizard's texts in one table, which LoadSignupString searches by id and then by
 * language.
 */
#include "agent/app/signup/SignupTexts.h"

namespace {

struct Text {
  int id;
  const char* en;
  const char* ja;
};

// Ids need not be consecutive, since the lookup compares each one; 104, for instance, has no
// entry. An id should appear once, as the first match wins.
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
    {111, "Signup key or password was not entered", "サインアップキー、またはパスワードが入力されていません。"},
    {112, "Signup key is no longer valid.\nPlease restart and get a new signup key.",
     "サインアップキーの有効期限が切れています。\n最初からやり直して新しいサインアップキーを取得してください。"},
    {113, "Authentication failed.\nE-mail address or password is incorrect.",
     "認証に失敗しました。\nメールアドレスかパスワードが間違っています。"},
};

}  // namespace

// Only the exact string "ja" selects Japanese, so "ja_JP" or an empty language gives the English
// text.
std::string LoadSignupString(int id, const std::string& language) {
  for (const Text& t : kTexts)
    if (t.id == id) return language == "ja" ? t.ja : t.en;
  return "";
}
