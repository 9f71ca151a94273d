// Names the row of a table test that a failure belongs to, for
// SCOPED_TRACE: "row 3", followed by the row's name when it has a `name`
// member ("row 3: null text").
#pragma once

#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

template <class Row, class = void>
struct table_row_has_name : std::false_type {};
template <class Row>
struct table_row_has_name<Row, std::void_t<decltype(std::declval<const Row&>().name)>>
    : std::true_type {};

template <class Table, class Row>
std::string table_row(const Table& table, const Row& row) {
  const auto index = &row - &*std::begin(table);
  std::string label = "row " + std::to_string(index);
  if constexpr (table_row_has_name<Row>::value) {
    const auto& name = row.name;
    if constexpr (std::is_pointer_v<std::decay_t<decltype(name)>>) {
      label += name != nullptr ? std::string(": ") + name : std::string(": (null)");
    } else {
      label += ": " + std::string(name);
    }
  }
  return label;
}
