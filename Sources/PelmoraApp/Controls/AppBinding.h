#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace pelmora {

// A two-way link to a value that the page owns. A control reads the value
// through `get` whenever it draws and writes only through `set`; it keeps no
// copy, so a page that changes the value elsewhere calls update() on the
// control and it shows the new value.
template <typename T>
struct Binding {
  std::function<T()> get;
  std::function<void(const T&)> set;

  // A binding over a value the binding itself keeps (for simple pages and tests).
  static Binding stored(T initial) {
    auto box = std::make_shared<T>(std::move(initial));
    return {[box] { return *box; }, [box](const T& value) { *box = value; }};
  }
};

}  // namespace pelmora
