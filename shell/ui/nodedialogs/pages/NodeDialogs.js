// What both node dialog pages share: the text tables, the start-up that
// fills the texts, and the panel switching. Texts go into elements as text
// (the line breaks of the tables as <br> elements), never as HTML.
"use strict";

var TEXTS = {
  en: {
    JS_REMARK_ENTER_EMAIL: "Please input a valid E-mail.",
    JS_REMARK_ENTER_PASSWORD: "Please input a valid Password.",
    JS_REMARK_SELECT_DEVICE: "Please select a Corvane device.",
    JS_REMARK_MAC_REFUSED: "Mac nodes cannot be added here.<br/>Please select another device.",
    JS_STATIC_HTML_INSTRUCT_CREATE: "Please enter an E-mail, Password and select<br/>a device of an existing Corvane account.<br/>Node Name will be detected automatically.",
    JS_STATIC_HTML_INSTRUCT_SELECT: "Corvane devices found.<br/>If you don't want to add a device,<br/>deselect it from the list below.",
    JS_STATIC_HTML_EMAIL: "E-mail",
    JS_STATIC_HTML_PASSWORD: "Password",
    JS_STATIC_HTML_DEVICE: "Device",
    JS_STATIC_HTML_DEVICE_SELECT: "Select device",
    JS_STATIC_HTML_DEVICE_ALL: "All devices",
    JS_STATIC_HTML_NODE_NAME: "Node Name: ",
    JS_STATIC_HTML_COMPLETED: "Configuration successfully saved.",
    JS_STATIC_HTML_NO_DEVICES: "No Corvane devices found.",
    JS_REMARK_ENTER_ADDRESS: "Please input a valid Shared Folder address.",
    JS_REMARK_ENTER_USERNAME: "Please input a valid Username.",
    JS_STATIC_HTML_INSTRUCTIONS: "Please enter the address, Username and Password<br/>of an existing Corvane Shared Folder.<br/>Node Name will be detected automatically.",
    JS_STATIC_HTML_ADDRESS: "Address",
    JS_STATIC_HTML_USERNAME: "Username",
    JS_BTNNAME_SAVE: "Save",
    JS_BTNNAME_CANCEL: "Cancel",
    JS_BTNNAME_CLOSE: "Close",
    KINDS: ["", "Windows PC", "Mac", "Linux PC", "NAS", "Media server", "Desktop agent", "Mobile device", "Router", "Online disk"]
  },
  ja: {
    JS_REMARK_ENTER_EMAIL: "E-mailを入力してください。",
    JS_REMARK_ENTER_PASSWORD: "パスワードを入力してください。",
    JS_REMARK_SELECT_DEVICE: "Corvaneの端末の種類を選んでください。",
    JS_REMARK_MAC_REFUSED: "Macのノードはここでは追加できません。<br/>他のデバイスを選んでください。",
    JS_STATIC_HTML_INSTRUCT_CREATE: "既に設定されているCorvaneのe-mail、<br/>パスワードを入力してデバイスを選択してください。<br/>ノード名は自動で表示されます。",
    JS_STATIC_HTML_INSTRUCT_SELECT: "Corvaneデバイスが見つかりました。<br/>デバイスを追加しない場合、<br/>以下のリストから選択を外してください。",
    JS_STATIC_HTML_EMAIL: "E-mail",
    JS_STATIC_HTML_PASSWORD: "パスワード",
    JS_STATIC_HTML_DEVICE: "デバイス",
    JS_STATIC_HTML_DEVICE_SELECT: "デバイスを選んで下さい",
    JS_STATIC_HTML_DEVICE_ALL: "全てのデバイス",
    JS_STATIC_HTML_NODE_NAME: "ノード名：",
    JS_STATIC_HTML_COMPLETED: "設定が完了しました。",
    JS_STATIC_HTML_NO_DEVICES: "Corvaneデバイスが見つかりません。",
    JS_REMARK_ENTER_ADDRESS: "共有フォルダのアドレスを入力してください。",
    JS_REMARK_ENTER_USERNAME: "ユーザ名を入力してください。",
    JS_STATIC_HTML_INSTRUCTIONS: "既に設定されているCorvaneの共有フォルダの<br/>アドレス、ユーザ名、パスワードを入力してください。<br/>ノード名は自動で表示されます。",
    JS_STATIC_HTML_ADDRESS: "アドレス",
    JS_STATIC_HTML_USERNAME: "ユーザ名",
    JS_BTNNAME_SAVE: "作成",
    JS_BTNNAME_CANCEL: "キャンセル",
    JS_BTNNAME_CLOSE: "閉じる",
    KINDS: ["", "Windows PC", "Mac", "Linux PC", "NAS", "メディアサーバー", "デスクトップエージェント", "モバイル端末", "ルーター", "オンラインディスク"]
  },
  zh: {
    JS_REMARK_ENTER_EMAIL: "请输入您的邮箱地址。",
    JS_REMARK_ENTER_PASSWORD: "请输入密码。",
    JS_REMARK_SELECT_DEVICE: "请选择Corvane的终端种类。",
    JS_REMARK_MAC_REFUSED: "不能在这里添加Mac节点。<br/>请选择其他设备。",
    JS_STATIC_HTML_INSTRUCT_CREATE: "请输入已经设定好的<br/>Corvane的邮箱地址和密码。<br/>节点名自动显示。",
    JS_STATIC_HTML_INSTRUCT_SELECT: "发现Corvane设备.<br/>如果有不想追加的设备,<br/>可以在列表中取消选择。",
    JS_STATIC_HTML_EMAIL: "邮箱地址",
    JS_STATIC_HTML_PASSWORD: "密码",
    JS_STATIC_HTML_DEVICE: "设备",
    JS_STATIC_HTML_DEVICE_SELECT: "请选择设备",
    JS_STATIC_HTML_DEVICE_ALL: "All devices",
    JS_STATIC_HTML_NODE_NAME: "节点名：",
    JS_STATIC_HTML_COMPLETED: "设定完成。",
    JS_STATIC_HTML_NO_DEVICES: "没有发现Corvane设备。",
    JS_REMARK_ENTER_ADDRESS: "请输入共享文件夹的地址。",
    JS_REMARK_ENTER_USERNAME: "请输入用户名。",
    JS_STATIC_HTML_INSTRUCTIONS: "请输入已经设定好的<br/>Corvane共享文件夹的地址、用户名和密码。<br/>节点名自动显示。",
    JS_STATIC_HTML_ADDRESS: "地址",
    JS_STATIC_HTML_USERNAME: "用户名",
    JS_BTNNAME_SAVE: "保存",
    JS_BTNNAME_CANCEL: "取消",
    JS_BTNNAME_CLOSE: "关闭",
    KINDS: ["", "Windows PC", "Mac", "Linux PC", "NAS", "媒体服务器", "桌面代理", "移动设备", "路由器", "在线磁盘"]
  }
};

var T = TEXTS.en;

function el(id) { return document.getElementById(id); }
function val(id) { var e = el(id); return e ? e.value : ""; }
function setVal(id, v) { var e = el(id); if (e) e.value = v; }

// Puts a table text into an element: its "<br/>" become line breaks.
function setText(e, text) {
  e.textContent = "";
  String(text).split("<br/>").forEach(function (part, i) {
    if (i) e.appendChild(document.createElement("br"));
    e.appendChild(document.createTextNode(part));
  });
}

function remark(key) { alert(String(T[key] || key).split("<br/>").join("\n")); }

function showPanel(id) {
  document.querySelectorAll(".panel").forEach(function (p) { p.classList.toggle("shown", p.id === id); });
  var panel = el(id);
  var first = panel && panel.querySelector("input:not([type=hidden]), select, button.primary");
  if (first) first.focus();
}

// Texts, the node name line and the first panel; the program calls it again
// after it has set "lang", "startpage" and "node".
function evInitCommon(inputPanel) {
  T = TEXTS[val("lang")] || TEXTS.en;
  document.documentElement.lang = val("lang") || "en";
  document.querySelectorAll("[rs]").forEach(function (e) {
    var text = T[e.getAttribute("rs")];
    if (text !== undefined) setText(e, text);
  });
  if (location.protocol === "corvane-res:") document.body.classList.add("embedded");
  var node = el("node_display");
  if (val("startpage") === "edit") {
    node.style.display = "";
    node.textContent = T.JS_STATIC_HTML_NODE_NAME + val("node");
  } else {
    node.style.display = "none";
  }
  showPanel(inputPanel);
}

function gotoFinishPage() { showPanel(document.querySelector(".panel.finish").id); }
