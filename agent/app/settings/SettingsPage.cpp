/*
 * Moves the agent's settings between the stored record, a plain struct of page values and the
 * elements of an HTML settings page. LoadSettingsPage fills the struct from the record,
 * ToPageValues and WriteSettingsPageScript carry it to the page, and ReadSettingsPageScript and
 * FromPageValues bring the edits back. ValidateSettingsPage gives its verdict on its own;
 * ApplySettingsPage does not call it. Applying walks the settings in a fixed order through
 * Applier, which asks the registry or a platform service where one is involved and collects what
 * changed, what needs a restart and what to tell the user. The same walk on copies only compares.
 */
#include "agent/app/settings/SettingsPage.h"

#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "agent/server/actions/DesktopSearch.h"
#include "common/startup/StartupShortcut.h"

namespace {

// Under this id the agent registers with Google Desktop.
constexpr char kGoogleDesktopComponent[] = "{D1890A6D-B213-11D4-AFC1-00D0B7AD59E8}";

// The form a check element takes in both page scripts; FromPageValues turns it back into a bool.
std::string Flag(bool on) { return on ? "1" : "0"; }

// Radio positions 0, 1 and 2 mean 15, 30 and 60 results; any other position also gives 15.
// LoadSettingsPage holds the reverse mapping, so the two must change together.
int HitCountOf(int radioIndex) { return radioIndex == 1 ? 30 : radioIndex == 2 ? 60 : 15; }

// The region the page asks for.
std::string PageRegion(const SettingsPageValues& page) { return page.checkIpv6 ? "V6" : page.locatMenu; }

// The region's two page values as the record says.
void PutRegion(SettingsPageValues& page, const std::string& location) {
  // "V6" is a region in the record but a check box on the page. While the box is set, PageRegion
  // ignores the menu, so the "JP" put there only becomes the region once the box is cleared. A
  // location "US" leaves the box clear and goes into the menu as it is.
  page.checkIpv6 = location == "V6";
  page.locatMenu = page.checkIpv6 ? "JP" : location;
}

// Is `inner` the folder `outer` or below it? Both made absolute and free of
// "." and ".." (and of links where they exist).
bool IsSameOrBelow(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  std::error_code ec;
  auto a = std::filesystem::weakly_canonical(std::filesystem::absolute(inner, ec), ec);
  if (ec) return false;
  auto b = std::filesystem::weakly_canonical(std::filesystem::absolute(outer, ec), ec);
  if (ec) return false;
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // the trailing "" of a path ending in "/"
    // Compared folder by folder, not as text: /home/ab is not below /home/a, because "ab" and "a"
    // differ as whole names. If the inner path runs out first, it lies above the outer one.
    if (ai == a.end() || *ai != *bi) return false;
  }
  // Every part of the outer path matched, so the inner one is equal to it or deeper.
  return true;
}

// One step that only takes a value over: restart and result when it differs.
template <typename T>
void TakeOver(T& setting, const T& value, bool restart, SettingsApplyOutcome& out) {
  // An equal value leaves the outcome untouched, so applying an unedited page asks for no restart.
  if (setting == value) return;
  setting = value;
  out.changed = true;
  if (restart) out.restart = true;
}

// One pass over all settings. It works directly on the caller's record and page, which must
// outlive it, and gathers its findings in one outcome, so an object is meant for a single Run. In
// a comparison the simple steps still write, which is why ApplySettingsPage hands it copies then.
class Applier {
 public:
  Applier(SettingsRecord& record, SettingsPageValues& page, bool compareOnly,
          const SettingsPageServices& services)
      : r_(record), page_(page), compare_(compareOnly), services_(services) {}

  SettingsApplyOutcome Run() {
    // The password goes first: the name and region requests that follow sign in with the record's
    // password, which by then is the new one if the registry took it.
    Password();
    NodeName();
    Region();
    TakeOver(r_.publicAccess, page_.publicAccess, true, out_);
    // Tests the record after the step above, so it sees the new choice. With public access or
    // sharing off, edits to the fields beneath are ignored and the stored id and password stay for
    // the next time it is turned on.
    if (r_.publicAccess) {
      TakeOver(r_.sharePublic, page_.useShareDisk, true, out_);
      if (r_.sharePublic) {
        TakeOver(r_.shareId, page_.accessId, true, out_);
        TakeOver(r_.sharePass, page_.accessPassword, true, out_);
      }
    }
    // These two pass false: they count as a change but need no restart of the server.
    TakeOver(r_.autoLogin, page_.autoLogin, false, out_);
    TakeOver(r_.autoTasktray, page_.autoTasktray, false, out_);
    TakeOver(r_.upnp, page_.isUpnp, true, out_);
    DesktopSearch();
    // Looks at the engine actually in force. If the page asked for engine 1 but was refused while
    // the record held 0, the hit count is not taken over either.
    if (r_.desktopSearch != 0) TakeOver(r_.dsResItemCount, HitCountOf(page_.gdsRespItemNum), true, out_);
    StartUp();
    TakeOver(r_.accessLog, page_.isAccesslog, true, out_);
    TakeOver(r_.mappingDirMyStorage, page_.myStoragePath, true, out_);
    TakeOver(r_.mappingDirPublicHtml, page_.publicHtmlPath, true, out_);
    TakeOver(r_.isDisclosure, page_.snsAccess, true, out_);
    if (r_.isDisclosure) {
      TakeOver(r_.authId, page_.pubulicAccount, true, out_);
      TakeOver(r_.authPass, page_.publicPassword, true, out_);
    }
    return out_;
  }

 private:
  // A registry change: taken over only when the registry confirms it.
  bool Confirmed(const RegistryReply& reply, int message) {
    // A refusal does not end the pass: the message is queued, the page is marked for redrawing and
    // the later settings are still applied.
    if (reply.ok()) return true;
    out_.messages.push_back(message);
    out_.pageChanged = true;
    return false;
  }
  NodeRegistryClient& Registry() const { return *services_.registry; }

  // A value the registry keeps, changed on the page (`differs`): in a
  // comparison only marked as changed; else the registry is asked first
  // (`ask`), and its reply is given back (with a restart) when it confirms.
  // When it refuses, `message` is told and `putBack` shows the kept value on
  // the page again.
  template <typename Ask, typename PutBack>
  std::optional<RegistryReply> ChangedAtRegistry(bool differs, int message, Ask ask, PutBack putBack) {
    // An empty result covers three cases: nothing differs, a comparison, or a refusal. Callers
    // store the new value only when a reply comes back, so the record never gets ahead of the
    // registry.
    if (!differs) return std::nullopt;
    // Returns before the request, so comparing never contacts the registry. Only the change is
    // marked here, not a restart.
    if (compare_) {
      out_.changed = true;
      return std::nullopt;
    }
    RegistryReply reply = ask();
    if (!Confirmed(reply, message)) {
      putBack();
      return std::nullopt;
    }
    out_.restart = out_.changed = true;
    return reply;
  }

  void Password() {
    // The request carries the old password from the record next to the new one, so the record may
    // be overwritten only after the reply.
    if (ChangedAtRegistry(
            page_.cvPassword != r_.password, 122,
            [&] { return Registry().ChangeNodePassword(r_.account, r_.password, page_.cvPassword); },
            [&] { page_.cvPassword = r_.password; }))
      r_.password = page_.cvPassword;
  }

  void NodeName() {
    // Uses the record's password as the password step left it: the new one when confirmed, the old
    // one when refused.
    if (ChangedAtRegistry(
            page_.cvNodename != r_.nodeName, 121,
            [&] { return Registry().ChangeNodeName(r_.account, r_.password, page_.cvNodename); },
            [&] { page_.cvNodename = r_.nodeName; }))
      r_.nodeName = page_.cvNodename;
  }

  void Region() {
    // Settled once, before the request, so the value sent and the value stored are the same.
    const std::string region = PageRegion(page_);
    auto reply = ChangedAtRegistry(
        region != r_.location, 120,
        [&] { return Registry().ChangeNodeLocation(r_.account, r_.password, region); },
        [&] { PutRegion(page_, r_.location); });
    if (!reply) return;
    r_.location = region;
    // The confirming reply also names the relay broker, so region and broker change together or
    // not at all.
    r_.relay.broker = reply->Value("brk");
  }

  // The page's choice goes back to none; the setting stays.
  void RefuseSearch(int message) {
    out_.messages.push_back(message);
    page_.useDsktops = 0;
    out_.pageChanged = true;
    out_.pageCalls.push_back({"gdsselect_clicked", {}});
  }

  void DesktopSearch() {
    // Compares with the engine in the record; choosing the current engine again does not repeat
    // its registration.
    if (page_.useDsktops == r_.desktopSearch) return;
    if (compare_) {
      out_.changed = true;
      return;
    }
    switch (page_.useDsktops) {
      case 1: {
        // A service that was not supplied counts as an engine that is not installed. Clearing the
        // id makes a later choice of this engine register afresh.
        if (!services_.googleDesktopInstalled || !services_.googleDesktopInstalled()) {
          r_.gdsId = 0;
          return RefuseSearch(119);
        }
        // A nonzero id is a registration still held and is used again. With 0, any leftover
        // registration is removed before a new one is made; 0 from the registrar means it failed.
        if (r_.gdsId == 0) {
          if (services_.unregisterGoogleDesktop) services_.unregisterGoogleDesktop();
          r_.gdsId = services_.registerGoogleDesktop ? services_.registerGoogleDesktop() : 0;
          // Without a registration the engine would never be asked: search stays as it was.
          if (r_.gdsId == 0) return RefuseSearch(141);
        }
        out_.restart = out_.changed = true;
        r_.desktopSearch = 1;
        return;
      }
      case 2:
        if (!services_.desktopSearchAvailable || !services_.desktopSearchAvailable())
          return RefuseSearch(133);
        // Reached only once the engine is known to be available, so a refusal leaves the old
        // engine and its registration in place.
        out_.restart = out_.changed = true;
        r_.desktopSearch = 2;
        if (services_.unregisterGoogleDesktop) services_.unregisterGoogleDesktop();
        // The id must go with the registration, or a return to engine 1 would skip registering.
        r_.gdsId = 0;
        return;
      // Any value other than 1 and 2 turns search off and is stored as 0.
      default:
        out_.restart = out_.changed = true;
        r_.desktopSearch = 0;
        if (services_.unregisterGoogleDesktop) services_.unregisterGoogleDesktop();
        r_.gdsId = 0;
        return;
    }
  }

  void StartUp() {
    if (page_.isStartup == r_.startUp) return;
    // A comparison leaves the system's startup entry alone; the record written below is then only
    // a copy. No restart is asked for, since this matters at the next login only.
    if (!compare_ && services_.setStartupEntry) services_.setStartupEntry(page_.isStartup);
    r_.startUp = page_.isStartup;
    out_.changed = true;
  }

  SettingsRecord& r_;
  SettingsPageValues& page_;
  bool compare_;
  const SettingsPageServices& services_;
  SettingsApplyOutcome out_;
};

}  // namespace

// The elements both scripts deal with. The two folder paths are absent: they reach the page
// through LoadSettingsPageCalls and come back from the kept values in FromPageValues.
const std::vector<std::string>& SettingsPageIds() {
  static const std::vector<std::string> kIds = {
      "cv_account",     "cv_password",   "cv_nodename",     "checkipv6",       "locat_Menu",
      "public_access",  "use_ShareDisk", "access_id",       "access_password", "auto_login",
      "auto_tasktray",  "use_dsktops",   "is_startup",      "is_accesslog",    "is_upnp",
      "gdsrespitemnum", "sns_access",    "pubulic_account", "public_password"};
  return kIds;
}

namespace {

// How each element holds its value: "check" its checked state, "radio" the position of the checked button of
// its group, "value" the value (a <select>'s selected option's value).
const platform::ui::ValueMap& ElementKinds() {
  static const platform::ui::ValueMap kKinds = [] {
    platform::ui::ValueMap kinds;
    // Every id starts as a plain value and the exceptions are overwritten below, so a new check
    // box must be added to both lists.
    for (const auto& id : SettingsPageIds()) kinds[id] = "value";
    for (const char* id : {"checkipv6", "public_access", "use_ShareDisk", "auto_login", "auto_tasktray",
                           "is_startup", "is_accesslog", "is_upnp", "sns_access"})
      kinds[id] = "check";
    kinds["gdsrespitemnum"] = "radio";
    return kinds;
  }();
  return kKinds;
}

}  // namespace

std::string ReadSettingsPageScript() {
  // The script evaluates to a JSON object of strings. An element missing from the page is left out
  // rather than sent empty, so FromPageValues keeps its old value. For a radio group the position
  // is sent: with the second of three buttons checked it is "1", which HitCountOf turns into 30.
  // With none checked it is "0".
  return "(function(k){var o={};Object.keys(k).forEach(function(id){var e=document.getElementById(id);"
         "if(!e)return;var t=k[id];"
         "if(t==='check')o[id]=e.checked?'1':'0';"
         "else if(t==='radio'){var g=document.getElementsByName(e.name||id),n=0;"
         "for(var i=0;i<g.length;i++)if(g[i].checked)n=i;o[id]=String(n);}"
         "else o[id]=String(e.value);});return JSON.stringify(o);})(" +
         platform::ui::EncodeValueMap(ElementKinds()) + ")";
}

// Sets only the ids present in the map and skips those without an element. The script evaluates to
// the number of elements found, as text, which tells the caller whether the page was there to be
// filled.
std::string WriteSettingsPageScript(const platform::ui::ValueMap& values) {
  // A region the menu does not list is added to it, so that it is shown and
  // read back as it is.
  return "(function(k,v){var n=0;Object.keys(v).forEach(function(id){var e=document.getElementById(id);"
         "if(!e)return;n++;var t=k[id]||'value',x=v[id];"
         "if(t==='check')e.checked=x==='1';"
         "else if(t==='radio'){var g=document.getElementsByName(e.name||id),i=parseInt(x,10)||0;"
         "if(g[i])g[i].checked=true;}"
         "else{if(e.tagName==='SELECT'&&!Array.prototype.some.call(e.options,function(o){return "
         "o.value===x;})){"
         "var o=document.createElement('option');o.value=x;o.textContent=x;e.appendChild(o);}"
         "e.value=x;}});return String(n);})(" +
         platform::ui::EncodeValueMap(ElementKinds()) + "," + platform::ui::EncodeValueMap(values) + ")";
}

// Its ids must match those FromPageValues looks up, or a value would be shown but never read back.
platform::ui::ValueMap ToPageValues(const SettingsPageValues& p) {
  return {{"cv_account", p.cvAccount},
          {"cv_password", p.cvPassword},
          {"cv_nodename", p.cvNodename},
          {"checkipv6", Flag(p.checkIpv6)},
          {"locat_Menu", p.locatMenu},
          {"public_access", Flag(p.publicAccess)},
          {"use_ShareDisk", Flag(p.useShareDisk)},
          {"access_id", p.accessId},
          {"access_password", p.accessPassword},
          {"auto_login", Flag(p.autoLogin)},
          {"auto_tasktray", Flag(p.autoTasktray)},
          {"use_dsktops", std::to_string(p.useDsktops)},
          {"is_startup", Flag(p.isStartup)},
          {"is_accesslog", Flag(p.isAccesslog)},
          {"is_upnp", Flag(p.isUpnp)},
          {"gdsrespitemnum", std::to_string(p.gdsRespItemNum)},
          {"sns_access", Flag(p.snsAccess)},
          {"pubulic_account", p.pubulicAccount},
          {"public_password", p.publicPassword}};
}

SettingsPageValues FromPageValues(const platform::ui::ValueMap& values, const SettingsPageValues& kept) {
  // Starts from the kept values, so whatever the page did not report, the folder paths among them,
  // survives.
  SettingsPageValues p = kept;
  auto text = [&values](const char* id, std::string& out) {
    auto it = values.find(id);
    if (it != values.end()) out = it->second;
  };
  auto number = [&values](const char* id, int& out) {
    auto it = values.find(id);
    // Text that is not a number becomes 0.
    if (it != values.end()) out = std::atoi(it->second.c_str());
  };
  auto flag = [&number](const char* id, bool& out) {
    // Preloaded with the present state, so a missing id leaves the flag as it was; "0" clears it
    // and "1" sets it.
    int n = out ? 1 : 0;
    number(id, n);
    out = n != 0;
  };
  text("cv_account", p.cvAccount);
  text("cv_password", p.cvPassword);
  text("cv_nodename", p.cvNodename);
  flag("checkipv6", p.checkIpv6);
  text("locat_Menu", p.locatMenu);
  flag("public_access", p.publicAccess);
  flag("use_ShareDisk", p.useShareDisk);
  text("access_id", p.accessId);
  text("access_password", p.accessPassword);
  flag("auto_login", p.autoLogin);
  flag("auto_tasktray", p.autoTasktray);
  number("use_dsktops", p.useDsktops);
  flag("is_startup", p.isStartup);
  flag("is_accesslog", p.isAccesslog);
  flag("is_upnp", p.isUpnp);
  number("gdsrespitemnum", p.gdsRespItemNum);
  flag("sns_access", p.snsAccess);
  text("pubulic_account", p.pubulicAccount);
  text("public_password", p.publicPassword);
  return p;
}

SettingsPageValues LoadSettingsPage(const SettingsRecord& r, const SettingsPageValues& current) {
  SettingsPageValues p;
  p.cvAccount = r.account;
  p.cvPassword = r.password;
  p.cvNodename = r.nodeName;
  PutRegion(p, r.location);
  p.publicAccess = r.publicAccess;
  p.useShareDisk = r.sharePublic;
  p.accessId = r.shareId;
  p.accessPassword = r.sharePass;
  p.autoLogin = r.autoLogin;
  p.autoTasktray = r.autoTasktray;
  p.useDsktops = r.desktopSearch;
  p.isStartup = r.startUp;
  p.isAccesslog = r.accessLog;
  p.isUpnp = r.upnp;
  // Reverse of HitCountOf. A stored count that no button stands for, such as 45, leaves the button
  // that is currently chosen.
  switch (r.dsResItemCount) {
    case 15:
      p.gdsRespItemNum = 0;
      break;
    case 30:
      p.gdsRespItemNum = 1;
      break;
    case 60:
      p.gdsRespItemNum = 2;
      break;
    default:
      p.gdsRespItemNum = current.gdsRespItemNum;
      break;
  }
  p.myStoragePath = r.mappingDirMyStorage;
  p.publicHtmlPath = r.mappingDirPublicHtml;
  p.snsAccess = r.isDisclosure;
  p.pubulicAccount = r.authId;
  p.publicPassword = r.authPass;
  return p;
}

std::vector<PageCall> LoadSettingsPageCalls(const SettingsPageValues& page) {
  // The folders travel as arguments because they have no entry in SettingsPageIds.
  return {{"puclic_access_clicked", {}},
          {"use_ShareDisk_clicked", {}},
          {"ipv6enable", {}},
          {"setMyStoragePath", {page.myStoragePath}},
          {"setPublicHtmlPath", {page.publicHtmlPath}}};
}

// Accepts 0x20 to 0x7E, so a space passes, while a tab or any byte of an accented UTF-8 letter
// does not. Empty text passes too, so callers that need content test for that themselves.
bool IsPrintableAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

int ValidateSettingsPage(const SettingsPageValues& page, const std::filesystem::path& configFolder) {
  // The share's id and password matter only when both switches are on; otherwise they may be empty
  // or hold anything.
  if (page.publicAccess && page.useShareDisk) {
    for (const std::string* text : {&page.accessId, &page.accessPassword})
      if (text->empty() || !IsPrintableAscii(*text)) return 130;
  }
  // The public folder is served to everybody: it must never reach the profile.
  if (!page.publicHtmlPath.empty() && !configFolder.empty() &&
      IsSameOrBelow(configFolder, page.publicHtmlPath))
    return 140;
  // 0 means nothing to object to. Only the first objection is returned, the share's before the
  // folder's.
  return 0;
}

SettingsApplyOutcome ApplySettingsPage(SettingsRecord& record, SettingsPageValues& page, bool compareOnly,
                                       const SettingsPageServices& services) {
  // Runs the same steps on copies, so record and page stay untouched and only the changed and
  // restart marks are of use to the caller.
  if (compareOnly) {
    SettingsRecord copy = record;
    SettingsPageValues pageCopy = page;
    SettingsApplyOutcome out = Applier(copy, pageCopy, true, services).Run();
    out.messages.clear();
    out.pageCalls.clear();
    out.pageChanged = false;
    return out;
  }
  // Writes as it goes, without rollback: if the password is confirmed and the name then refused,
  // the new password stays and the outcome holds both the change and message 121.
  return Applier(record, page, false, services).Run();
}

SettingsPageServices SettingsPageServices::Real(NodeRegistryClient& registry) {
  SettingsPageServices s;
  // Only the address is kept, so the client must outlive the returned services.
  s.registry = &registry;
  // The second engine has no counterpart on this platform: its registrar is never there.
  s.googleDesktopInstalled = [] { return false; };
  s.registerGoogleDesktop = [] {
    int cookie = 0;
    // The registrar returns 0 on success and delivers the id through the cookie; any failure is
    // turned into 0, which Applier reads as not registered.
    return RegisterGoogleDesktopPlugin(kGoogleDesktopComponent, &cookie) == 0 ? cookie : 0;
  };
  s.unregisterGoogleDesktop = [] { UnregisterGoogleDesktopPlugin(kGoogleDesktopComponent); };
  s.desktopSearchAvailable = [] { return IsDesktopSearchAvailable(); };
  s.setStartupEntry = [](bool on) { startup::RefreshStartupShortcut(on); };
  return s;
}
