/*
 * Looks up the shell's texts by id and language and fills in their arguments. CurrentShellLanguage
 * picks the language from the environment, ShellString scans the table for the id, and the
 * FormatShellString overloads pass the text found to Format as a printf pattern. The overloads
 * take no language, so formatted texts follow the environment at the time of the call.
 * FormatShellStringCount goes round printf and puts its number into the text itself.
 */
#include "shell/ui/app/ShellStrings.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// One text in its three languages. The caller's arguments are the same whatever the language, so a
// translation must hold the same conversions as the English text, in the same order and of the
// same types. The English text must not be null, since it is what a missing translation falls back
// to.
struct Entry {
  int id;
  const char* en;
  const char* ja;  // null: the English text
  const char* zh;
};

// Ids 100-999 are the resource ids of the windows; 9001 on the texts of
// ShellTextId.
const Entry kTable[] = {
    {100, "About CorvaneShell", "CorvaneShell のバージョン情報", "CorvaneShell的版本情况"},
    {141, "Title", "タイトル", "标题"},
    {144, "CorvaneShell", "CorvaneShell", "CorvaneShell"},
    {1008, "File Name", "ファイル名前", "文件名"},
    {1006, "Total...", "全体", "全部"},
    {1009, "Cancel", "中止", "停止"},
    {1010, "N/A", "N/A", "N/A"},
    {1016, "Waking up Corvane node...", "Corvaneノードを起動しています。", "正在启动Corvane节点..."},
    {200, "Please close other application windows before switching to node configuration.",
     "ノードを切り替える前に、他のウィンドウを閉じてください。", "交换节点之前，请关闭其他的窗口。"},
    {203, "Connection Failure. Please check your Internet connection.",
     "通信できません。インターネットが利用可能な事をお確かめください。", "未连接。请检查网络连接状况。"},
    {204, "Authentication Failure, Please check your Corvane node configuration.",
     "認証に失敗しました。パスワードの変更があった場合、接続設定を再設定してください。",
     "身份认证失败。如果更改了密码请重新设置连接设置。"},
    {205, "Specified folder does not exist!", "指定フォルダが存在していません。", "指定的文件夹不存在。"},
    {206, "Clould not connect to Corvane! The node is off-line.",
     "Corvaneに接続できません。オフラインの可能性があります。", "无法连接Corvane。有可能是离线状态。"},
    {207, "Error: %d", "エラー：%d", "错误%d"},
    {208, "Windows Sockets initialization failed!", "Windows Socketsを初期化できませんでした！",
     "Windows Sockets不能初始化！"},
    {209, "OLE Liblary support initialization failed!", "OLE Liblary supportを初期化できませんでした！",
     "OLE Liblary support不能初始化！"},
    {210, "Please install MSXML 6.0 or later before running CorvaneShell.",
     "CorvaneShellを起動する前にMSXML 6.0 以降をインストールしてください。",
     "启动CorvaneShell之前，请先安装MSXML 6.0以上的版本。"},
    {211, "Please wait for transfer operation to finish before continuing.",
     "転送が終わるまで操作をお待ちください。", "传送结束前请您不要做任何操作。"},
    {212, "Specified node was not found!", "このノードは登録されていません。", "这个节点还没有被注册。"},
    {213, "Would you like to delete selected configurations?", "この設定を削除してよろしいですか。",
     "您确定要删除此设置吗？"},
    {214, "Would you like to delete selected files?", "このファイルを削除してよろしいですか。",
     "您确定要删除这个文件夹吗？"},
    {215, "Unknown command-line parameter!", "コマンドの構文が誤っています。", "命令结构错误。"},
    {216, "Select a folder where to create the shortcut.",
     "ショートカットを作成したいフォルダを選んでください。", "请选择要创建快捷方式的文件夹。"},
    {218, "Would you like to overwrite files?", "ファイルを上書きしてよろしいですか。",
     "您确定要覆盖文件吗？"},
    {222, "Could not connect to Corvane! Operation timed out.",
     "Corvaneに接続できません。操作がタイムアウトしました。", "无法连接Corvane! 您的操作已经超时。"},
    {224,
     "The contents of file \"%s\" has been modified.\nWould you like to upload the modified file to Corvane?",
     "\"%s\" のファイル内容は変更されました。\n変更されたファイルをCorvaneにアップロードしますか？",
     "\"%s\"文件被修改\n您要把该文件上传到Corvane吗？"},
    {225,
     "The name \"%s\" cannot be used: it is empty, \".\" or \"..\", or holds a character that names cannot "
     "hold.",
     "名前 \"%s\" は使用できません。空の名前、\".\"、\"..\"、または名前に使えない文字を含む名前です。",
     "无法使用名称 \"%s\"：名称为空、为 \".\" 或 \"..\"，或包含名称中不能使用的字符。"},
    {226, "\"%s\" already exists in this folder.", "\"%s\" はこのフォルダーに既に存在します。",
     "此文件夹中已存在 \"%s\"。"},
    {227, "A node named \"%s\" already exists.", "\"%s\" という名前のノードは既に存在します。",
     "名为 \"%s\" 的节点已存在。"},
    {300, "Downloading...", "ダウンロード中...", "正在下载..."},
    {301, "Uploading...", "アップロード中...", "正在上传..."},
    {302, "Copying...", "コピー中...", "正在复制..."},
    {303, "Moving...", "移動中...", "正在移动..."},
    {304, "Preparing...", "準備中...", "正在准备..."},
    {400, "1 object", "1 個のオブジェクト", "单个对象"},
    {401, "%d objects", "%d 個のオブジェクト", "%d 个对象"},
    {402, "Status:%s Device:%s Node Name:%s User Name:%s",
     "状態：%s　デバイス：%s　ノード名：%s　ユーザー名（Email)：%s",
     "Status:%s 设备%s节点名%s用户名(Email):%s"},
    {403, "%d objects selected", "%d 個のオブジェクトを選択中", "在%d个对象中选择"},
    {404, "1 object selected", "1 個のオブジェクトを選択中", "在单个对象中选择"},
    {405, "Type:%s Date Created:%s Size:%s", "種類：%s　更新日時：%s　サイズ：%s", "类别%s修改日期%s大小%s"},
    {406, "%d KB", "%d KB", "%d KB"},
    {407, "%.2f MB", "%.2f MB", "%.2f MB"},
    {408, "%.2f GB", "%.2f GB", "%.2f GB"},
    {409, "%.2f TB", "%.2f TB", "%.2f TB"},
    {410, "%d B", "%d B", "%d B"},
    {500, "Add Node", "ノードを追加", "添加节点"},
    {501, "Add new Corvane node", "新しいCorvaneノードを追加", "添加新的Corvane节点"},
    {502, "Name", "名前", "名字"},
    {503, "Device", "デバイス", "设备"},
    {504, "Node Name", "ノード名", "节点名"},
    {505, "User Name", "ユーザー名(Email)", "用户名(Email)"},
    {506, "Add Shared Folder", "共有フォルダを追加", "添加共享文件夹"},
    {507, "Add new Shared Folder", "新しい共有フォルダを追加", "添加新建的共享文件夹"},
    {508, "Status", "状態", "状态"},
    {509, "Online", "接続", "在线"},
    {510, "Offline", "切断", "离线"},
    {511, "Unknown", "不明", "不明"},
    {600, "..", "上へ", "向上"},
    {601, "File Folder", "ファイル　フォルダ", "文件 文件夹"},
    {602, "File", "ファイル", "文件"},
    {603, "%s File", "%s ファイル", "%s 文件"},
    {604, "Name", "名前", "名字"},
    {605, "Size", "サイズ", "大小"},
    {606, "Type", "種類", "类别"},
    {607, "Date Created", "更新日時", "修改日期"},
    {608, "New Folder", "新規フォルダ", "新建文件夹"},
    {609, "New Folder (%d)", "新規フォルダ (%d)", "新建文件夹 (%d)"},
    {852, "Node Name:%s\nFolder Name:%s\nDevice:%s\nUser Name:%s",
     "ノード名：%s\nフォルダ名：%s\nデバイス：%s\nユーザー名（Email)：%s",
     "节点名%s\n文件夹名%s\n设备%s\n用户名(Email)%s"},
    {800, "CorvaneShell", "CorvaneShell", "CorvaneShell"},
    {801, "CorvaneShell - %s:%s", "CorvaneShell - %s:%s", "CorvaneShell - %s:%s"},
    {802, "CorvaneShell - Online Disk:%s", nullptr, nullptr},
    {850, "Location:", "アドレス：", "地址"},
    {851, "Node Configuration", "ノード設定", "节点设置"},
    {IDS_MENU_FILE, "&File", "ファイル(&F)", "文件(&F)"},
    {IDS_MENU_VIEW, "&View", "表示(&V)", "查看(&V)"},
    {IDS_MENU_TOOLS, "&Tools", "ツール(&T)", "工具(&T)"},
    {IDS_MENU_HELP, "&Help", "ヘルプ(&H)", "帮助(&H)"},
    {IDS_MENU_NEW_WINDOW, "&New Window", "新しいウィンドウ", "新窗口"},
    {IDS_MENU_EXIT, "E&xit Application", "終了", "退出"},
    {IDS_MENU_REFRESH, "R&efresh", "最新の情報に更新(&E)", "刷新(&E)"},
    {IDS_MENU_NODE_CONFIGURATION, "&Node Configuration", "ノード設定", "节点设置"},
    {IDS_MENU_CHECK_UPDATES, "Check for &Updates", "更新の確認", "检查更新"},
    {IDS_MENU_ABOUT, "&About CorvaneShell", "CorvaneShell のバージョン情報(&A)", "关于CorvaneShell(&A)"},
    {IDS_MENU_ADD_NODE, "&Add Node", "ノードを追加", "添加节点"},
    {IDS_MENU_ADD_SHARED_FOLDER, "Add S&hared Folder", "共有フォルダを追加", "添加共享文件夹"},
    {IDS_MENU_EDIT, "&Edit", "編集(&E)", "编辑(&E)"},
    {IDS_MENU_OPEN, "&Open", "開く(&O)", "打开(&O)"},
    {IDS_MENU_NEW_FOLDER, "New &Folder", "新規フォルダ(&F)", "新建文件夹(&F)"},
    {IDS_MENU_COPY_URL, "&Copy URL", "URLをコピー(&C)", "复制URL(&C)"},
    {IDS_MENU_RENAME, "&Rename", "名前の変更(&R)", "重命名(&R)"},
    {IDS_MENU_DELETE, "&Delete", "削除(&D)", "删除(&D)"},
    {IDS_MENU_CUT, "Cu&t", "切り取り(&X)", "剪切(&X)"},
    {IDS_MENU_COPY, "&Copy", "コピー(&C)", "复制(&C)"},
    {IDS_MENU_PASTE, "&Paste", "貼り付け(&P)", "粘贴(&P)"},
    {IDS_MENU_SELECT_ALL, "Select &All", "すべて選択(&A)", "全选(&A)"},
    {IDS_MENU_ICON, "Ico&n", "アイコン(&N)", "图标(&N)"},
    {IDS_MENU_SMALL_ICON, "&Small Icon", "小さいアイコン(&S)", "小图标(&S)"},
    {IDS_MENU_LIST, "&List", "一覧(&L)", "列表(&L)"},
    {IDS_MENU_DETAIL, "&Detail", "詳細(&D)", "详细信息(&D)"},
    {IDS_MENU_ARRANGE_BY, "&Arrange By", "並べて表示", "排列方式"},
    {IDS_MENU_BY_NAME, "&Name", "名前(&N)", "名字(&N)"},
    {IDS_MENU_BY_SIZE, "&Size", "サイズ(&S)", "大小(&S)"},
    {IDS_MENU_BY_TYPE, "&Type", "種類(&T)", "类别(&T)"},
    {IDS_MENU_BY_DATE, "Date &Created", "更新日時(&C)", "修改日期(&C)"},
    {IDS_ABOUT_RIGHTS, "All rights reserved.", nullptr, nullptr},
    {IDS_OK, "OK", nullptr, nullptr},
    {IDS_MENU_MOVE, "&Move", "移動(&M)", "移动(&M)"},
    {IDS_MENU_CANCEL, "Cancel", "キャンセル", "取消"},
    {IDS_MENU_CREATE_SHORTCUT, "Create &Shortcut", "ショートカットの作成(&S)", "创建快捷方式(&S)"},
    {IDS_MENU_SHORTCUT_DESKTOP, "&Desktop", "デスクトップ(&D)", "桌面(&D)"},
    {IDS_MENU_SHORTCUT_MYDOCS, "&My Documents", "マイドキュメント(&M)", "我的文档(&M)"},
    {IDS_MENU_SHORTCUT_CUSTOM, "&Custom...", "カスタム...(&C)", "自定义...(&C)"},
    {IDS_MENU_EDIT_NODE, "&Edit", "編集(&E)", "编辑(&E)"},
};

// Measures first and writes second, so the result has no length limit. The arguments go through C
// varargs, which is why the callers pass c_str() and not std::string. For id 401 in English with
// 12, the first call returns 10, the buffer gets 11 bytes and the result is "12 objects".
std::string Format(const char* pattern, auto... args) {
  int n = std::snprintf(nullptr, 0, pattern, args...);
  // A negative count is a printf error and 0 an empty text. Both give the pattern back as it is,
  // so an id the table does not hold ends as "".
  if (n <= 0) return pattern;
  // snprintf counts without the ending zero but writes it, hence one byte more here; the resize
  // below takes it off again.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), pattern, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

ShellLanguage CurrentShellLanguage() {
  // The order is that of POSIX, where LC_ALL overrides LC_MESSAGES and LC_MESSAGES overrides LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    // A variable set to an empty value counts as not set, and the next one is asked.
    if (!v || !*v) continue;
    std::string_view value(v);
    // Only the start of the value is compared, so "ja", "ja_JP" and "ja_JP.UTF-8" all give
    // Japanese. Every value that starts with "zh" gives the one Chinese text, whatever its region.
    if (value.starts_with("ja")) return ShellLanguage::Japanese;
    if (value.starts_with("zh")) return ShellLanguage::Chinese;
    // The first variable with a value decides even when its language has no texts here:
    // LC_ALL=de_DE with LANG=ja_JP gives English, not Japanese.
    return ShellLanguage::English;
  }
  return ShellLanguage::English;
}

// The pointer returned is to a string literal, so it stays valid for the whole run and must not be
// freed. It is never null as long as each entry has an English text.
const char* ShellString(int id, ShellLanguage language) {
  // The table is not sorted by id (1008 stands before 1006, and 852 before 800), so the scan runs
  // from the start and a binary search would miss entries. Were an id entered twice, the first
  // entry would win.
  for (const auto& e : kTable) {
    if (e.id != id) continue;
    const char* text = language == ShellLanguage::Japanese  ? e.ja
                       : language == ShellLanguage::Chinese ? e.zh
                                                            : e.en;
    // Id 802 has no translations, so Japanese and Chinese get its English text here.
    return text ? text : e.en;
  }
  return "";
}

// The patterns are the table's own, never outside input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
std::string FormatShellString(int id, const std::string& arg) { return Format(ShellString(id), arg.c_str()); }
// For patterns with one "%d", such as 207: the number 5 gives "Error: 5" in English. The text of
// the id must take an int, as printf does not check the type at run time.
std::string FormatShellString(int id, int number) { return Format(ShellString(id), number); }
// For the "%.2f" patterns: id 407 with 1.5 gives "1.50 MB". The decimal sign follows the process's
// C locale, not the language chosen here.
std::string FormatShellString(int id, double value) { return Format(ShellString(id), value); }
// It has a name of its own because a uint64_t given to FormatShellString would be ambiguous
// between the int and double overloads. With id 401 in English, 3000000000, which is beyond a
// 32-bit int, gives "3000000000 objects".
std::string FormatShellStringCount(int id, uint64_t count) {
  std::string text = ShellString(id);
  size_t at = text.find("%d");
  // Only the first "%d" is replaced, and a text without one comes back unchanged.
  if (at != std::string::npos) text.replace(at, 2, std::to_string(count));
  return text;
}
// The strings fill the "%s" places from left to right, in each language alike. Id 405 takes type,
// date and size in this order.
std::string FormatShellString(int id, const std::string& first, const std::string& second,
                              const std::string& third) {
  return Format(ShellString(id), first.c_str(), second.c_str(), third.c_str());
}
// Id 801 with "Office" and "/docs" gives "CorvaneShell - Office:/docs".
std::string FormatShellString(int id, const std::string& first, const std::string& second) {
  return Format(ShellString(id), first.c_str(), second.c_str());
}
#pragma GCC diagnostic pop
