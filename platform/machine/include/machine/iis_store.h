// The web server's configuration in machine.db, per host that has one.
//
// A host is named as a caller addresses it: the local machine answers to "localhost",
// "127.0.0.1", "." and its computer name (letter case aside); another host only when a
// test has put it there. Each host keeps a tree of objects below its web service, each
// with a class and properties:
//   ""                       the web service itself (class IIsWebService); its properties
//                            are the defaults every object below inherits
//   "1", "2" ...             web sites (IIsWebServer), named by their number
//   "1/Root", "1/Root/app"   virtual folders of a site (IIsWebVirtualDir)
//   "AppPools", "AppPools/<name>"   application pools (IIsApplicationPools, IIsApplicationPool)
// Paths compare without regard to letter case and are kept as first written. Children list
// in the order they were made. A site's run state is its property "ServerState" (2 started,
// 4 stopped, 6 paused); a site without one is stopped.
//
// Property values keep their kind: text, number, flag or list (the list entries joined by
// line feeds). The web service also keeps its extensions (web service extensions and
// extension files) with whether each is allowed.
//
// Failure points: a test names points at which the server's objects fail ("get:<name>",
// "put:<name>", "setinfo", "create:<class>", "delete", "start", "pause" ...); the points are
// kept in the database so that the programs a test starts see them too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace machine {

enum class IisValueKind : int32_t { text = 0, number = 1, flag = 2, list = 3 };

struct IisValue {
  IisValueKind kind = IisValueKind::text;
  std::string text;  // number: decimal; flag: "1" or "0"; list: entries joined by '\n'

  static IisValue Text(std::string t) { return {IisValueKind::text, std::move(t)}; }
  static IisValue Number(int64_t n) { return {IisValueKind::number, std::to_string(n)}; }
  static IisValue Flag(bool f) { return {IisValueKind::flag, f ? "1" : "0"}; }
  static IisValue List(const std::vector<std::string>& entries);
  std::vector<std::string> Entries() const;  // a list's entries (none for an empty list)
  bool operator==(const IisValue&) const = default;
};

struct IisObjectRecord {
  std::string path;        // as first written
  std::string class_name;  // "IIsWebServer" ...
};

// Property names compare without regard to letter case.
using IisProperties = std::map<std::string, IisValue>;

// ---- hosts ----
// The stored name of the host an address names; nullopt when no such host has a web server.
std::optional<std::string> IisHostKey(const std::string& host);
// Gives the host (the local machine for any of its names) a web server: the web service
// with `anonymous_user` as its default AnonymousUserName, and the application pools'
// container. An existing host keeps what it has.
void PutIisHost(const std::string& host, const std::string& anonymous_user);
bool RemoveIisHost(const std::string& host);

// ---- objects ----
std::optional<IisObjectRecord> FindIisObject(const std::string& host, const std::string& path);
// The objects directly below `path`, in the order they were made.
std::vector<IisObjectRecord> IisChildObjects(const std::string& host, const std::string& path);
// Makes the object when missing (its parent must exist) and writes the properties, in one
// change. False when the host is unknown or the parent is missing.
bool PutIisObject(const std::string& host, const std::string& path, const std::string& class_name,
                  const IisProperties& properties = {});
// Removes the object and everything below it; false when there was none.
bool RemoveIisObject(const std::string& host, const std::string& path);

// ---- properties ----
IisProperties IisOwnProperties(const std::string& host, const std::string& path);
// The object's own value, else the nearest one above it up to the web service.
std::optional<IisValue> IisInheritedProperty(const std::string& host, const std::string& path,
                                             const std::string& name);

// ---- extensions of the web service ----
// kind: "WebSvcExtension" or "ExtensionFile".
void SetIisExtension(const std::string& host, const std::string& kind, const std::string& name, bool allowed);
std::optional<bool> IisExtensionAllowed(const std::string& host, const std::string& kind, const std::string& name);

// ---- failure points ----
void InjectIisFault(const std::string& point);
void ClearIisFaults();
bool IisFaultArmed(const std::string& point);

}  // namespace machine
