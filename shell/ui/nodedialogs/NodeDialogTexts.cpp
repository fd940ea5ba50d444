/*
 * Finds dialog texts in one constant table: a linear scan picks the row by id and the language
 * picks the column. The caller gets its own string.
 */
#include "shell/ui/nodedialogs/NodeDialogTexts.h"

namespace {

struct Entry {
  int id;
  const char *en, *ja, *zh;
};

// Rows are filled by position: id, English, Japanese, Chinese. A row left short would hold a null
// pointer, which std::string must not be built from.
const Entry kStrings[] = {
    {201, "Could not retrieve the node name!\nPlease double check your node configuration and Internet connection.",
     "ノード名を取得できませんでした!\nノード設定とインターネット接続を確認してください。",
     "不能改变节点名！\n请检查节点设置的连接情况。"},
    {217,
     "Could not access the shared folder!\nPlease double check your shared folder configuration and Internet "
     "connection.",
     "共有フォルダを変更できませんでした!\n共有フォルダの設定とインターネット接続を確認してください。",
     "不能更改共享文件夹！\n请检查共享文件夹的网络连接情况。"},
    {223, "Could not retrieve nodes!\nPlease double check your E-mail/Password and Internet connection.",
     "ノードを取得できませんでした!\nE-mailとパスワードとインターネット接続を確認してください。",
     "没有发现该节点!\n请确认您的邮件地址/密码和网络连接。"},
    // Shown when the node list file could not be written: the list keeps its
    // old entries.
    {260, "Could not save the configuration!\nPlease check that the configuration folder can be written.",
     "設定を保存できませんでした!\n設定フォルダに書き込めるか確認してください。",
     "不能保存设定！\n请确认设定文件夹是否可以写入。"},
    {700, "Add Node Configuration", "ノード設定の追加", "添加节点设置"},
    {701, "Edit Node Configuration", "ノード設定の編集", "编辑节点设置"},
    {702, "New Node", "新しいノード", "新节点"},
    {750, "Add Shared Folder Configuration", "共有フォルダ設定の追加", "添加共享文件夹设置"},
    {751, "Edit Shared Folder Configuration", "共有フォルダ設定の編集", "编辑共享文件夹设置"},
    {752, "New Shared Folder", "新しい共有フォルダ", "新共享文件夹"},
};

}  // namespace

std::string LoadNodeDialogString(int id, const std::string& language) {
  // The language is compared exactly, so "ja" gives Japanese while "JA" or "ja-JP" gives English.
  // If an id stood twice, the first row would win.
  for (const auto& e : kStrings)
    if (e.id == id) return language == "ja" ? e.ja : language == "zh" ? e.zh : e.en;
  return "";
}
