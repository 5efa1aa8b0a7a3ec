// The managed-state registry: one value per type, owned for the life of the application.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>

namespace webshell {

class StateRegistry {
 public:
  // Registers a value; false when a value of that type is already registered.
  template <class T>
  bool put(std::shared_ptr<T> value) {
    return entries_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  T* find() const {
    auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  // Filled before the run loop starts and never changed afterwards, so lookups need no lock.
  std::map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace webshell
