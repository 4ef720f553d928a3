#pragma once
// One visitor from several lambdas, for std::visit:
//   std::visit(Overloaded{[](int i) { ... }, [](const std::string& s) { ... }}, v);
namespace kavix {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace kavix
