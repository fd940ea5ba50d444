// The signup wizard's page. The agent shows one step at a time (showStep),
// reads the fields and "form_valid" when Back or Next is clicked, and hands
// the registered account to setAccount. The checks here only help the user:
// the agent and the registry decide.
"use strict";

var TEXTS = {
  en: {
    welcome: "Welcome to Corvane@Agent",
    welcome_sub: "Reach this computer from all your devices.",
    new_title: "Create a new account",
    new_sub: "We send a signup key to your e-mail address.",
    old_title: "Use an existing account",
    old_sub: "Sign in with your e-mail address and password.",
    road_sub: "Three short steps",
    road1: "Enter your e-mail address.",
    road2: "We send you an e-mail with a signup key.",
    road3: "Enter the signup key and choose a password.",
    road_note: "Keep this window open while you wait for the e-mail.",
    mail_title: "Your e-mail address",
    mail_sub: "The signup key will be sent to this address.",
    key_title: "Signup key and password",
    key_sub: "Enter the key from the e-mail.",
    made_title: "Your account is ready",
    made_sub: "This computer is now a node of your account.",
    login_sub: "The account's node settings are taken over.",
    in_title: "Signed in",
    in_sub: "This computer uses your account from now on.",
    mail: "E-mail address",
    key: "Signup key",
    password: "Password",
    password_again: "Password (again)",
    node: "Node name",
    launch: "Start Corvane@Agent",
    back: "Back",
    next: "Next",
    cancel: "Cancel",
    close: "Close",
    need_mail: "Please enter a valid e-mail address.",
    need_key: "Please enter the signup key from the e-mail.",
    need_password: "Please choose a password.",
    password_differs: "The two passwords differ.",
    need_login: "Please enter e-mail address and password.",
    password_chars: "Use letters, digits and the printable signs only."
  },
  ja: {
    welcome: "Corvane@Agent へようこそ",
    welcome_sub: "すべてのデバイスからこのコンピューターにアクセスできます。",
    new_title: "新しいアカウントを作成",
    new_sub: "メールアドレスにサインアップキーを送信します。",
    old_title: "既存のアカウントを使用",
    old_sub: "メールアドレスとパスワードでサインインします。",
    road_sub: "3 つの簡単なステップ",
    road1: "メールアドレスを入力します。",
    road2: "サインアップキーをメールで送信します。",
    road3: "サインアップキーを入力し、パスワードを決めます。",
    road_note: "メールが届くまでこのウィンドウを開いたままにしてください。",
    mail_title: "メールアドレス",
    mail_sub: "このアドレスにサインアップキーを送信します。",
    key_title: "サインアップキーとパスワード",
    key_sub: "メールのサインアップキーを入力してください。",
    made_title: "アカウントの準備ができました",
    made_sub: "このコンピューターがアカウントのノードとして登録されました。",
    login_sub: "アカウントのノード設定を引き継ぎます。",
    in_title: "サインインしました",
    in_sub: "このコンピューターはこのアカウントを使用します。",
    mail: "メールアドレス",
    key: "サインアップキー",
    password: "パスワード",
    password_again: "パスワード (確認)",
    node: "ノード名",
    launch: "Corvane@Agent を開始",
    back: "戻る",
    next: "次へ",
    cancel: "キャンセル",
    close: "閉じる",
    need_mail: "正しいメールアドレスを入力してください。",
    need_key: "メールのサインアップキーを入力してください。",
    need_password: "パスワードを入力してください。",
    password_differs: "2 つのパスワードが一致しません。",
    need_login: "メールアドレスとパスワードを入力してください。",
    password_chars: "英数字と記号のみ使用できます。"
  }
};

var currentStep = 0;

function el(id) { return document.getElementById(id); }
function val(id) { var e = el(id); return e ? e.value : ""; }
function setVal(id, v) { var e = el(id); if (e) e.value = v; }
function texts() { return TEXTS[val("lang")] || TEXTS.en; }
function t(key) { return texts()[key] || TEXTS.en[key] || ""; }

function applyTexts() {
  document.documentElement.lang = val("lang") === "ja" ? "ja" : "en";
  var nodes = document.querySelectorAll("[data-t]");
  for (var i = 0; i < nodes.length; ++i) nodes[i].textContent = t(nodes[i].getAttribute("data-t"));
}

function remark(step, key) {
  var r = el("remark" + step);
  if (r) r.textContent = key ? t(key) : "";
}

function clearRemarks() {
  [2, 3, 5].forEach(function (s) { remark(s, ""); });
  var bad = document.querySelectorAll("input.bad");
  for (var i = 0; i < bad.length; ++i) bad[i].classList.remove("bad");
}

function refuse(step, key, fieldId) {
  remark(step, key);
  if (fieldId) { el(fieldId).classList.add("bad"); el(fieldId).focus(); }
  return false;
}

function looksLikeMail(text) { return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text); }
function printable(text) { return /^[\x20-\x7e]*$/.test(text); }

// The checks of the step the user leaves with Next.
function stepIsValid() {
  clearRemarks();
  switch (currentStep) {
    case 2:
      if (!looksLikeMail(val("TextMailAddressCheck").trim())) return refuse(2, "need_mail", "TextMailAddressCheck");
      setVal("TextMailAddressCheck", val("TextMailAddressCheck").trim());
      return true;
    case 3:
      if (!val("TextSignupKey").trim()) return refuse(3, "need_key", "TextSignupKey");
      setVal("TextSignupKey", val("TextSignupKey").trim());
      if (!val("PasswordSignupPassword")) return refuse(3, "need_password", "PasswordSignupPassword");
      if (!printable(val("PasswordSignupPassword"))) return refuse(3, "password_chars", "PasswordSignupPassword");
      if (val("PasswordSignupPassword") !== val("PasswordSignupPassword2"))
        return refuse(3, "password_differs", "PasswordSignupPassword2");
      return true;
    case 5:
      if (!val("TextReConfigMailAddress").trim() || !val("PasswordReConfigPassword"))
        return refuse(5, "need_login", val("TextReConfigMailAddress").trim() ? "PasswordReConfigPassword"
                                                                          : "TextReConfigMailAddress");
      setVal("TextReConfigMailAddress", val("TextReConfigMailAddress").trim());
      return true;
    default:
      return true;
  }
}

// Runs before the agent reads the page.
function onNextClicked() { setVal("form_valid", stepIsValid() ? "1" : "0"); }
function onBackClicked() { setVal("form_valid", "1"); clearRemarks(); }

function focusFirstField(step) {
  var input = el("step" + step) && el("step" + step).querySelector("input");
  if (input) input.focus();
}

// Called by the agent with the step number as text.
function showStep(step) {
  currentStep = parseInt(step, 10) || 0;
  applyTexts();
  var steps = document.querySelectorAll(".step");
  for (var i = 0; i < steps.length; ++i) steps[i].classList.toggle("shown", steps[i].id === "step" + currentStep);
  var back = el("foot_left_img"), next = el("foot_right_img");
  back.textContent = currentStep <= 1 ? t("cancel") : (currentStep === 4 || currentStep === 6) ? t("close") : t("back");
  next.textContent = t("next");
  next.classList.toggle("hidden", currentStep === 0 || currentStep === 4 || currentStep === 6);
  el("span_mail_address2").textContent = el("span_mail_address").textContent;
  el("span_nodename2").textContent = el("span_nodename").textContent;
  focusFirstField(currentStep);
  return "";
}

// Back to the start of the current form: the secrets are cleared, the
// remarks go away.
function backtoStart() {
  ["TextSignupKey", "PasswordSignupPassword", "PasswordSignupPassword2", "PasswordReConfigPassword"].forEach(
      function (id) { setVal(id, ""); });
  clearRemarks();
  return "";
}

// Everything entered so far is forgotten (the signup starts again).
function initStep() {
  backtoStart();
  setVal("TextMailAddressCheck", "");
  return "";
}

// The registered account; the password is shown masked only.
function setAccount(mail, password, node) {
  el("span_mail_address").textContent = mail;
  el("span_password").textContent = new Array(Math.min(String(password).length, 16) + 1).join("\u2022");
  el("span_nodename").textContent = node;
  return "";
}

document.addEventListener("DOMContentLoaded", function () { showStep(0); });
