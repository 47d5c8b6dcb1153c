#ifndef TVSIM_BASE_NAMING_H_
#define TVSIM_BASE_NAMING_H_

// Three-level names of model variables: a space (a module: its uuid and
// name), a scope in that space (its own uuid and a label) and a symbol (the
// variable's name in that scope).
//
// A scope refers into its owner's std::set<Space> and a symbol into its
// owner's std::set<std::string> of interned names and to a scope the same
// owner holds. Neither frees what it refers to: the owner keeps those
// containers node-based and never erases an element that is referred to.

#include <boost/uuid/uuid.hpp>
#include <set>
#include <string>

namespace base {

class Space {
 public:
  Space(const boost::uuids::uuid& id, const std::string& name) : id_(id), name_(name) {}
  Space(const Space& other) = default;
  ~Space() = default;

  // By id, then by name: equal ids with different names are different spaces.
  bool operator<(const Space& other) const;

  const boost::uuids::uuid& id() const { return id_; }
  const std::string& name() const { return name_; }

 private:
  boost::uuids::uuid id_;
  std::string name_;
};

class Scope {
 public:
  Scope(const boost::uuids::uuid& uuid, std::set<Space>::const_iterator space,
        const std::string& label)
      : uuid_(uuid), space_(space), label_(label) {}
  ~Scope() = default;

  const boost::uuids::uuid& uuid() const { return uuid_; }
  // The scope's space in the owner's set.
  std::set<Space>::const_iterator it() const { return space_; }
  const std::string& label() const { return label_; }
  // The id and the name of the scope's space.
  const boost::uuids::uuid& GetId() const { return space_->id(); }
  const std::string& GetName() const { return space_->name(); }

 private:
  boost::uuids::uuid uuid_;
  std::set<Space>::const_iterator space_;
  std::string label_;
};

class Symbol {
 public:
  // Keeps the iterator and the scope's address; *scope is not owned.
  Symbol(std::set<std::string>::const_iterator name, const Scope& scope)
      : name_(name), scope_(&scope) {}

  std::set<std::string>::const_iterator it() const { return name_; }
  const std::string& GetName() const { return *name_; }
  const boost::uuids::uuid& GetScopeUuid() const { return scope_->uuid(); }
  const boost::uuids::uuid& GetScopeId() const { return scope_->GetId(); }
  // The name of the scope's space (not the scope's label).
  const std::string& GetScopeName() const { return scope_->GetName(); }
  const std::string& GetLabel() const { return scope_->label(); }

  // "<scope uuid>:<name>": tells apart the variables of different scopes.
  std::string GetKey() const;
  // "<space id>:<name>": the same for equally named symbols of one space.
  std::string GetFullName() const;

 private:
  std::set<std::string>::const_iterator name_;
  const Scope* scope_;
};

}  // namespace base

#endif  // TVSIM_BASE_NAMING_H_
