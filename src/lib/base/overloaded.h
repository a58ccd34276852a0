// The visitor of a std::variant made of one lambda per alternative:
// std::visit(base::Overloaded{[](const A&) {...}, [](const B&) {...}}, v).
#pragma once

namespace base {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Spelled out for clang 14 (the fuzz build), which does not deduce an
// aggregate's template arguments by itself.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace base
