/*
 * Creates, changes, queries and deletes IIS sites and virtual folders. Each public operation on
 * IIS first asks IsIIS7OrLater and hands over to its Kiis counterpart when that is true; otherwise
 * it drives the ADSI provider through late-bound IDispatch calls. On that second route the work
 * runs inside Adsi, which opens COM, and starts from WebService, which reads the shared host text.
 * Helpers signal failure by throwing EAdsiError, and Adsi turns the exception into the operation's
 * failure value. Property writes are collected on an object and take effect with its SetInfo call,
 * so that call has to come last.
 */
#include "system/IisAdmin.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "com/dispatch.h"
#include "com/enum_variant.h"
#include "com/runtime.h"
#include "com/variant_values.h"
#include "rtl/strings.h"

namespace tarvex::sys {

namespace {

// ---- the host text ----
struct THost {
    std::mutex mu;  // guards text
    std::string text = "localhost";
};

// The function-local static is built on first use, and the language makes that first use
// thread-safe.
THost& Host() {
    static THost h;
    return h;
}

// ---- late-bound calls ----
// A failed call inside an operation; the operation turns it into its failure result.
struct EAdsiError : std::runtime_error {
    explicit EAdsiError(HRESULT hr) : std::runtime_error("directory service call failed"), code(hr) {}
    HRESULT code;
};

// Owns one VARIANT and clears it at scope end. Copying is deleted because two owners would free
// the same string, array or interface twice.
class TVariant {
public:
    TVariant() { VariantInit(&v_); }
    ~TVariant() { VariantClear(&v_); }
    TVariant(const TVariant&) = delete;
    TVariant& operator=(const TVariant&) = delete;
    // Lets a TVariant be passed where an API expects a VARIANT pointer. Old contents are not
    // cleared first, so the calls here that write a result get a freshly made TVariant.
    VARIANT* operator&() { return &v_; }
    VARIANT& get() { return v_; }

private:
    VARIANT v_;
};

// These helpers return bare VARIANTs that do not free themselves; they are meant to go straight
// into an argument list, which TryCall takes over.
VARIANT Str(const std::string& text) { return com::TextVariant(text); }
VARIANT Int(int32_t n) { return com::IntVariant(n); }
VARIANT Bool(bool b) { return com::BoolVariant(b); }

using TObject = com::ComPtr<IDispatch>;

// A null target gives E_POINTER instead of a crash, which lets callers chain lookups without
// testing each one. The arguments must be cleared here in that case, because invoke_by_name is
// never reached to take them.
HRESULT TryCall(IDispatch* target, const char* name, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
    if (!target) {
        for (VARIANT& v : args) VariantClear(&v);
        return E_POINTER;
    }
    return com::invoke_by_name(target, name, flags, std::move(args), result);
}

// For calls whose result is of no interest: a returned value is still received, so that its
// destructor frees it, and a failure throws.
void Call(IDispatch* target, const char* name, std::vector<VARIANT> args = {}) {
    TVariant ignored;
    const HRESULT hr = TryCall(target, name, DISPATCH_METHOD, std::move(args), &ignored);
    if (FAILED(hr)) throw EAdsiError(hr);
}

void PutValue(IDispatch* target, const char* name, VARIANT value) {
    const HRESULT hr = TryCall(target, name, DISPATCH_PROPERTYPUT, {value}, nullptr);
    if (FAILED(hr)) throw EAdsiError(hr);
}

// A child object by a method that returns one (GetObject, Create); empty when the call fails.
TObject TryObject(IDispatch* parent, const char* method, const std::string& cls, const std::string& name) {
    TVariant out;
    // A call that succeeds but returns something other than a non-null IDispatch also counts as
    // not found.
    if (FAILED(TryCall(parent, method, DISPATCH_METHOD, {Str(cls), Str(name)}, &out)) ||
        out.get().vt != VT_DISPATCH || !out.get().pdispVal)
        return {};
    // The variant releases its own reference when it goes out of scope, so the returned object
    // needs one that outlives it.
    out.get().pdispVal->AddRef();
    return TObject(out.get().pdispVal);
}

// An existing object is reused, so the create operations also update what is already there. Any
// failed lookup leads to the Create attempt, and only when that fails too does the operation fail.
TObject GetOrCreate(IDispatch* parent, const std::string& cls, const std::string& name) {
    TObject object = TryObject(parent, "GetObject", cls, name);
    if (!object) object = TryObject(parent, "Create", cls, name);
    if (!object) throw EAdsiError(E_FAIL);
    return object;
}

// A property's value as text: booleans "True" or "False", numbers in decimal; an array has
// no text and fails.
std::string TextOf(VARIANT& value) {
    TVariant text;
    const HRESULT hr = VariantChangeType(&text, &value, VARIANT_ALPHABOOL, VT_BSTR);
    if (FAILED(hr)) throw EAdsiError(hr);
    const BSTR b = text.get().bstrVal;
    // A null BSTR is a valid empty string, and SysStringLen gives the length without stopping at
    // an embedded zero.
    return com::narrow(b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view());
}

std::string GetText(IDispatch* target, const std::string& property) {
    TVariant value;
    const HRESULT hr = TryCall(target, "Get", DISPATCH_METHOD, {Str(property)}, &value);
    if (FAILED(hr)) throw EAdsiError(hr);
    return TextOf(value.get());
}

// COM on the calling thread for one operation.
class TComScope {
public:
    // CoInitialize also succeeds with S_FALSE when the thread already has COM, and that call must
    // be balanced too. When it fails, for example because the thread uses another threading model,
    // nothing may be uninitialized here.
    TComScope() : started_(SUCCEEDED(CoInitialize(nullptr))) {}
    ~TComScope() {
        if (started_) CoUninitialize();
    }
    TComScope(const TComScope&) = delete;
    TComScope& operator=(const TComScope&) = delete;

private:
    bool started_;
};

// The web service of the host: the provider object, then "IIsWebService" at "<host>/w3svc".
TObject WebService() {
    TObject provider;
    const HRESULT hr = com::create_instance("IISNamespace", IID_IDispatch, provider.put_void());
    if (FAILED(hr)) throw EAdsiError(hr);
    // With the default host the path is "localhost/w3svc". The host is read anew on each call, so
    // SetIisHost affects the next operation and not one already under way.
    TObject service = TryObject(provider.get(), "GetObject", "IIsWebService", GetIisHost() + "/w3svc");
    if (!service) throw EAdsiError(E_FAIL);
    return service;
}

TObject Site(IDispatch* service, int32_t site) {
    TObject object = TryObject(service, "GetObject", "IIsWebServer", std::to_string(site));
    if (!object) throw EAdsiError(E_FAIL);
    return object;
}

// An empty folder means the site's root directory: "" gives "Root" and "shop" gives "Root/shop".
std::string FolderPath(const std::string& folder) { return folder.empty() ? "Root" : "Root/" + folder; }

// The site (siteLevel) or its virtual folder.
TObject Target(IDispatch* service, int32_t site, bool siteLevel, const std::string& folder) {
    TObject server = Site(service, site);
    if (siteLevel) return server;
    TObject dir = TryObject(server.get(), "GetObject", "IIsWebVirtualDir", FolderPath(folder));
    if (!dir) throw EAdsiError(E_FAIL);
    return dir;
}

// Runs one operation of the directory-service route; any failure gives `failed`.
template <class R, class F>
R Adsi(R failed, F&& work) {
    // Declared outside the try block so that COM is still running while the interface pointers
    // held by the work are released, on a normal return as well as during unwinding.
    TComScope com;
    try {
        return work();
    } catch (const std::exception&) {
        return failed;
    }
}

// Accepts decimal text that fits int32_t, so that callers may use std::stoi without an exception.
// The limit of ten characters keeps std::stoll in range: "4294967295" passes it and is then
// refused by the range test. Empty text and a lone "-" are refused as well.
bool IsNumberText(const std::string& text) {
    if (text.empty() || text.size() > 10) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    const long long n = std::stoll(text);
    return n >= INT32_MIN && n <= INT32_MAX;
}

// The children of the web service of class IIsWebServer (compared without case), each handed
// to `visit` until it returns true.
template <class F>
void ForEachSite(IDispatch* service, F&& visit) {
    // Both flags are given because an automation object may offer _NewEnum as a property or as a
    // method.
    TVariant e;
    HRESULT hr = TryCall(service, "_NewEnum", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &e);
    if (FAILED(hr) || e.get().vt != VT_UNKNOWN || !e.get().punkVal) throw EAdsiError(FAILED(hr) ? hr : E_FAIL);
    com::ComPtr<IEnumVARIANT> children;
    hr = e.get().punkVal->QueryInterface(IID_IEnumVARIANT, children.put_void());
    if (FAILED(hr)) throw EAdsiError(hr);
    while (true) {
        // Made anew on each pass, so the previous child is released before the next one is
        // fetched.
        TVariant item;
        ULONG fetched = 0;
        if (children->Next(1, &item, &fetched) != S_OK || fetched != 1) break;
        if (item.get().vt != VT_DISPATCH || !item.get().pdispVal) continue;
        // Borrowed from item: the visitor may use the pointer during its call but must not keep it
        // without adding a reference.
        IDispatch* child = item.get().pdispVal;
        TVariant cls;
        // A child whose class cannot be read is skipped, whereas an exception from the visitor
        // ends the whole walk and reaches Adsi.
        if (FAILED(TryCall(child, "Class", DISPATCH_PROPERTYGET, {}, &cls))) continue;
        if (rtl::AnsiLowerCase(TextOf(cls.get())) != "iiswebserver") continue;
        if (visit(child)) break;
    }
}

}  // namespace

// Returns a copy made under the lock, so the caller's text is not affected by a later SetIisHost.
std::string GetIisHost() {
    THost& h = Host();
    std::lock_guard lock(h.mu);
    return h.text;
}

void SetIisHost(const std::string& host) {
    THost& h = Host();
    std::lock_guard lock(h.mu);
    h.text = host;
}

// Tries the numbers from 1 upwards and returns the first for which GetObject yields no object:
// with sites 1 and 2 present the answer is 3. Nothing is reserved, so the number is only free
// until someone else creates that site. A failure gives -1.
int32_t IisGetUniqueAccountID() {
    if (IsIIS7OrLater()) return KiisGetUniqueAccountID();
    return Adsi<int32_t>(-1, [] {
        const TObject service = WebService();
        for (int32_t n = 1; n < INT32_MAX; ++n)
            if (!TryObject(service.get(), "GetObject", "IIsWebServer", std::to_string(n))) return n;
        return -1;
    });
}

bool IisCreateSite(const TIisSiteSettings& s) {
    if (IsIIS7OrLater()) return KiisCreateSite(s) != 0;
    // Text that is not a number, including empty text, selects the first free number. This happens
    // before Adsi is entered, as IisGetUniqueAccountID opens its own COM scope. The test below
    // catches its -1 and also refuses a negative number given as text.
    const int32_t number = IsNumberText(s.siteNumber) ? std::stoi(s.siteNumber) : IisGetUniqueAccountID();
    if (number < 0) return false;
    return Adsi(false, [&] {
        const TObject service = WebService();
        const TObject site = GetOrCreate(service.get(), "IIsWebServer", std::to_string(number));
        PutValue(site.get(), "ServerComment", Str(s.comment));
        // A binding has the form address:port:host, so port 80 with empty address and host gives
        // ":80:". An empty port leaves the binding of an existing site as it is.
        if (!s.port.empty()) PutValue(site.get(), "ServerBindings", Str(s.ipAddress + ":" + s.port + ":" + s.hostHeader));
        if (!s.securePort.empty())
            PutValue(site.get(), "SecureBindings", Str(s.ipAddress + ":" + s.securePort + ":" + s.hostHeader));
        // Numeric text is sent as an integer; other text goes through unchanged and the provider
        // decides whether to accept it.
        PutValue(site.get(), "ConnectionTimeout",
                 IsNumberText(s.connectionTimeout) ? Int(std::stoi(s.connectionTimeout)) : Str(s.connectionTimeout));
        PutValue(site.get(), "AllowKeepAlive", Bool(s.keepAlive));
        if (s.logging) {
            PutValue(site.get(), "LogType", Int(1));
            PutValue(site.get(), "DontLog", Bool(false));
        } else {
            PutValue(site.get(), "LogType", Int(0));
        }
        // Enabling the extensions may fail on a server that does not know them; that is no failure.
        if (s.enableAsp) TryCall(service.get(), "EnableWebServiceExtension", DISPATCH_METHOD, {Str("ASP")}, nullptr);
        if (s.enableExe) TryCall(service.get(), "EnableExtensionFile", DISPATCH_METHOD, {Str("*.exe")}, nullptr);
        // The extension settings belong to the service object and need their own save. Unlike the
        // two enabling calls, a failure here fails the operation.
        if (s.enableAsp || s.enableExe) Call(service.get(), "SetInfo");
        // The value -1 stands for no limit, so maxConnections is ignored when unlimitedConnections
        // is set.
        PutValue(site.get(), "MaxConnections", Int(s.unlimitedConnections ? -1 : s.maxConnections));
        PutValue(site.get(), "ServerSize", Int(s.serverSize));
        // ADSI holds property writes in a local cache until SetInfo; without this call the site's
        // settings would be lost when the object is released.
        Call(site.get(), "SetInfo");
        return true;
    });
}

// The site must already exist, while the folder is created or updated. Settings are saved first
// and MIME entries are then added one at a time, so a failing entry gives false although the
// settings and earlier entries stay stored.
bool IisCreateSiteFolder(const TIisFolderSettings& s) {
    if (IsIIS7OrLater()) return KiisCreateSiteFolder(s) != 0;
    return Adsi(false, [&] {
        const TObject service = WebService();
        const TObject site = Site(service.get(), s.site);
        const TObject dir = GetOrCreate(site.get(), "IIsWebVirtualDir", FolderPath(s.folder));
        PutValue(dir.get(), "Path", Str(s.physicalPath));
        PutValue(dir.get(), "AccessSource", Bool(s.accessSource));
        PutValue(dir.get(), "AccessRead", Bool(s.accessRead));
        PutValue(dir.get(), "AccessWrite", Bool(s.accessWrite));
        PutValue(dir.get(), "EnableDirBrowsing", Bool(s.directoryBrowsing));
        // The property has the opposite sense of the setting: logVisits true writes DontLog false.
        PutValue(dir.get(), "DontLog", Bool(!s.logVisits));
        PutValue(dir.get(), "ContentIndexed", Bool(s.contentIndexed));
        // A copy, because it is cleared when the pool cannot be made; the cleared text then goes
        // into both AppPoolId and AppFriendlyName.
        std::string pool = s.appPool;
        if (!pool.empty()) {
            // The pool is made when missing; when it can be neither found nor made, the
            // folder gets no pool.
            TObject pools = TryObject(service.get(), "GetObject", "IIsApplicationPools", "AppPools");
            // If the container was not found, its pointer is null and TryCall answers E_POINTER,
            // so both the lookup and the Create below simply come back empty.
            TObject found = TryObject(pools.get(), "GetObject", "IIsApplicationPool", pool);
            if (!found) {
                found = TryObject(pools.get(), "Create", "IIsApplicationPool", pool);
                // A new pool is saved at once, so that it exists before the folder refers to it.
                if (!found || FAILED(TryCall(found.get(), "SetInfo", DISPATCH_METHOD, {}, nullptr))) pool.clear();
            }
            PutValue(dir.get(), "AppPoolId", Str(pool));
        }
        // Settings 1, 2 and 3 map to AppCreate2 modes 0, 2 and 1: isolation 2 reads modes[1],
        // which is 2. With other values no application is created.
        if (s.isolation >= 1 && s.isolation <= 3) {
            static const int32_t modes[] = {0, 2, 1};  // in-process, pooled, out-of-process
            Call(dir.get(), "AppCreate2", {Int(modes[s.isolation - 1])});
            PutValue(dir.get(), "AppFriendlyName", Str(pool));
        }
        // Both rights are withdrawn first so that an existing folder does not keep old ones. An
        // execute value of 0 or less leaves both off, 1 allows scripts, and 2 or more allows
        // scripts and executables.
        PutValue(dir.get(), "AccessScript", Bool(false));
        PutValue(dir.get(), "AccessExecute", Bool(false));
        if (s.execute >= 1) PutValue(dir.get(), "AccessScript", Bool(true));
        if (s.execute >= 2) PutValue(dir.get(), "AccessExecute", Bool(true));
        PutValue(dir.get(), "EnableDefaultDoc", Bool(s.enableDefaultDoc));
        PutValue(dir.get(), "DefaultDoc", Str(s.defaultDocs));
        if (!s.footer.empty()) {
            PutValue(dir.get(), "EnableDocFooter", Bool(true));
            PutValue(dir.get(), "DefaultDocFooter", Str(s.footer));
        } else {
            PutValue(dir.get(), "EnableDocFooter", Bool(false));
        }
        PutValue(dir.get(), "AuthAnonymous", Bool(s.anonymous));
        PutValue(dir.get(), "AuthNTLM", Bool(s.ntlm));
        PutValue(dir.get(), "AuthBasic", Bool(s.basic));
        Call(dir.get(), "SetInfo");

        // Each MIME entry grows the folder's map by one element.
        for (const std::string& item : rtl::FromCommaText(s.mimeMap)) {
            // Read again for each entry, so the map includes what the previous pass saved.
            TVariant map;
            HRESULT hr = TryCall(dir.get(), "Get", DISPATCH_METHOD, {Str("MimeMap")}, &map);
            if (FAILED(hr)) throw EAdsiError(hr);
            if (map.get().vt != (VT_ARRAY | VT_VARIANT) || !map.get().parray) throw EAdsiError(DISP_E_TYPEMISMATCH);
            // The starting values describe an empty array, so if the bounds cannot be read the
            // copy loop below does not run.
            LONG lower = 0, upper = -1;
            SafeArrayGetLBound(map.get().parray, 1, &lower);
            SafeArrayGetUBound(map.get().parray, 1, &upper);
            // One more element than the old map has: bounds 0 to 2 hold three entries, so 2 - 0 +
            // 2 gives 4. An empty map with bounds 0 to -1 gives 1.
            SAFEARRAYBOUND bound{static_cast<ULONG>(upper - lower + 2), 0};
            SAFEARRAY* grown = SafeArrayCreate(VT_VARIANT, 1, &bound);
            if (!grown) throw EAdsiError(E_OUTOFMEMORY);
            VARIANT arg;
            VariantInit(&arg);
            arg.vt = VT_ARRAY | VT_VARIANT;
            arg.parray = grown;
            TVariant holder;  // owns the grown array until it is handed over
            holder.get() = arg;
            for (LONG i = lower; i <= upper; ++i) {
                // SafeArrayGetElement returns a copy and SafeArrayPutElement makes another, so
                // this temporary must be cleared on each pass.
                TVariant element;
                SafeArrayGetElement(map.get().parray, &i, &element);
                // The new array starts at 0 whatever the old lower bound was, so the index is
                // shifted.
                LONG to = i - lower;
                SafeArrayPutElement(grown, &to, &element);
            }
            // Splits at the first equals sign: ".abc=text/plain" gives extension ".abc" and type
            // "text/plain". Without a sign the whole item becomes the extension and the type is
            // empty.
            const size_t eq = item.find('=');
            TObject entry;
            hr = com::create_instance("MimeMap", IID_IDispatch, entry.put_void());
            if (FAILED(hr)) throw EAdsiError(hr);
            PutValue(entry.get(), "Extension", Str(item.substr(0, eq)));
            PutValue(entry.get(), "MimeType", Str(eq == std::string::npos ? std::string() : item.substr(eq + 1)));
            // Only borrows the entry's pointer. SafeArrayPutElement adds a reference for the
            // array, and entry releases its own, so clearing this variant would release one
            // reference too many.
            VARIANT last;
            VariantInit(&last);
            last.vt = VT_DISPATCH;
            last.pdispVal = entry.get();
            LONG at = upper - lower + 1;
            SafeArrayPutElement(grown, &at, &last);
            VARIANT handed = holder.get();
            // VariantInit empties the holder without freeing anything. VariantClear would destroy
            // the array that handed still points to.
            VariantInit(&holder.get());
            PutValue(dir.get(), "MimeMap", handed);
            Call(dir.get(), "SetInfo");
        }
        return true;
    });
}

bool IisDeleteSiteFolder(int32_t site, const std::string& folder) {
    if (IsIIS7OrLater()) return KiisDeleteSiteFolder(site, folder) != 0;
    return Adsi(false, [&] {
        const TObject service = WebService();
        // Delete on an ADSI container acts at once, so no SetInfo follows. The folder path is
        // built as in creation; an empty folder therefore names the site's "Root" directory.
        Call(Site(service.get(), site).get(), "Delete", {Str("IIsWebVirtualDir"), Str(FolderPath(folder))});
        return true;
    });
}

bool IisDeleteSite(int32_t site) {
    if (IsIIS7OrLater()) return KiisDeleteSite(site) != 0;
    return Adsi(false, [&] {
        Call(WebService().get(), "Delete", {Str("IIsWebServer"), Str(std::to_string(site))});
        return true;
    });
}

// Returns the provider's Status number, or -1 when the site or its status cannot be read;
// IisControlSite relies on that value.
int32_t IisGetSiteState(int32_t site) {
    if (IsIIS7OrLater()) return KiisGetSiteState(site);
    return Adsi<int32_t>(-1, [&] {
        const TObject service = WebService();
        TVariant status;
        const HRESULT hr = TryCall(Site(service.get(), site).get(), "Status", DISPATCH_PROPERTYGET, {}, &status);
        if (FAILED(hr)) throw EAdsiError(hr);
        TVariant n;
        // The provider may return another numeric type, so the value is converted before lVal is
        // read.
        if (FAILED(VariantChangeType(&n, &status, 0, VT_I4))) throw EAdsiError(DISP_E_TYPEMISMATCH);
        return static_cast<int32_t>(n.get().lVal);
    });
}

bool IisControlSite(int32_t site, int32_t action) {
    if (IsIIS7OrLater()) return KiisControlSite(site, action) != 0;
    // A site whose state cannot be read is refused before any control call is sent.
    if (IisGetSiteState(site) == -1) return false;
    return Adsi(false, [&] {
        const TObject service = WebService();
        const TObject server = Site(service.get(), site);
        switch (action) {
            case 0: Call(server.get(), "Start"); break;
            case 1: Call(server.get(), "Stop"); break;
            // A stopped site cannot be paused or continued: it is started first.
            case 2:
                Call(server.get(), "Start");
                Call(server.get(), "Pause");
                break;
            case 3:
                Call(server.get(), "Start");
                Call(server.get(), "Continue");
                break;
            default: return false;
        }
        return true;
    });
}

// Joins the sites' comments with the literal text $NEWLINE$: "A" and "B" give "A$NEWLINE$B". If
// one comment cannot be read, the exception makes the whole result empty.
std::string IisGetSiteList() {
    if (IsIIS7OrLater()) return KiisGetSiteList();
    return Adsi(std::string(), [] {
        const TObject service = WebService();
        std::string list;
        bool first = true;
        ForEachSite(service.get(), [&](IDispatch* site) {
            list += (first ? "" : "$NEWLINE$") + GetText(site, "ServerComment");
            first = false;
            return false;
        });
        return list;
    });
}

// Finds a site number by its comment, compared exactly and with case; the first match wins. The
// result 0 covers no match, a name that is not a number, and a failure.
int32_t IisGetSiteIndex(const std::string& comment) {
    if (IsIIS7OrLater()) return KiisGetSiteIndex(comment);
    return Adsi<int32_t>(0, [&] {
        const TObject service = WebService();
        int32_t number = 0;
        ForEachSite(service.get(), [&](IDispatch* site) {
            if (GetText(site, "ServerComment") != comment) return false;
            // Under this provider a site object's Name is its number as text, the same text that
            // Site looks up.
            TVariant name;
            const HRESULT hr = TryCall(site, "Name", DISPATCH_PROPERTYGET, {}, &name);
            if (FAILED(hr)) throw EAdsiError(hr);
            const std::string text = TextOf(name.get());
            number = IsNumberText(text) ? std::stoi(text) : 0;
            return true;
        });
        return number;
    });
}

bool IisGetProperty(int32_t site, bool siteLevel, const std::string& folder, const std::string& property,
                    std::string& value, bool extended) {
    if (IsIIS7OrLater()) {
        // This route gets no siteLevel argument, while extended is used only here.
        if (KiisGetProperty(site, folder, property, extended, value)) return true;
        value = "!ERROR!";
        return false;
    }
    // Set beforehand so that a throw leaves the marker in place; value is replaced only after
    // GetText has returned.
    value = "!ERROR!";
    return Adsi(false, [&] {
        const TObject service = WebService();
        value = GetText(Target(service.get(), site, siteLevel, folder).get(), property);
        return true;
    });
}

bool IisSetProperty(int32_t site, bool siteLevel, const std::string& folder, const std::string& property,
                    const std::string& value, bool extended) {
    if (IsIIS7OrLater()) return KiisSetProperty(site, folder, property, value, extended) != 0;
    return Adsi(false, [&] {
        const TObject service = WebService();
        const TObject target = Target(service.get(), site, siteLevel, folder);
        // The value is sent as text whatever the property's type, and Put changes only the local
        // cache until SetInfo stores it.
        Call(target.get(), "Put", {Str(property), Str(value)});
        Call(target.get(), "SetInfo");
        return true;
    });
}

// Learns the anonymous user name by creating a scratch site under a free number, reading the name
// from it and deleting it again. Existing sites are not used as a source. A failure gives empty
// text.
std::string IisGetAnonUser() {
    if (IsIIS7OrLater()) return KiisGetAnonUser();
    const int32_t number = IisGetUniqueAccountID();
    if (number < 0) return {};
    return Adsi(std::string(), [&] {
        const TObject service = WebService();
        const std::string name = std::to_string(number);
        // Create is called directly, not through GetOrCreate, because an existing site picked up
        // here would be deleted below.
        const TObject scratch = TryObject(service.get(), "Create", "IIsWebServer", name);
        if (!scratch || FAILED(TryCall(scratch.get(), "SetInfo", DISPATCH_METHOD, {}, nullptr))) return std::string();
        // The scratch site goes again whether or not its user name could be read.
        std::string user;
        // Caught here and not left to Adsi, whose handler would skip the deletion.
        try {
            user = GetText(scratch.get(), "AnonymousUserName");
        } catch (const std::exception&) {
            user.clear();
        }
        // A failed deletion is ignored, and the name already read is still returned.
        TryCall(service.get(), "Delete", DISPATCH_METHOD, {Str("IIsWebServer"), Str(name)}, nullptr);
        return user;
    });
}

}  // namespace tarvex::sys
