// Saving and restoring a model of points that carry n attributes in all,
// thirteen to a point (one of each value class).
//
// persist/save/<n>: api_save_entity_list_text of the model.
// persist/save_entity/<n>: the same save of one point that carries all n
//   attributes (the make_mixed_point of copy/entity), for the cost of a long
//   chain against many short ones.
// persist/restore/<n>: api_restore_entity_list_text of the saved text (the
//   restored model is deleted outside the timed part).
// persist/save_binary/<n>, persist/restore_binary/<n>: the same in the
//   binary format (text_bytes is then the binary data's size).
// persist_baseline/format/<n>: the tokens of the saved text (numbers,
//   reals, counted strings, words) written back into a buffer with
//   std::to_chars and memcpy: the same bytes the save writes, as pure
//   formatting. baseline_matches is 1 when the bytes are indeed the same.
// persist_baseline/parse/<n>: the saved text read back into its tokens
//   with std::from_chars: pure parsing.
//
// Rates: bytes_per_second is the text's bytes, items_per_second the
// attributes; per_attribute is the time per attribute.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_support.hxx"

namespace {

// One token of the save text: what follows the separator before it.
enum class token_kind {
  bare_int,      // a record index or a header number
  word,          // an identifier chain, an enum name (with its '@'), ";", "GATTR", "end"
  prefixed_int,  // i<int> or $<index>
  real,          // r<real>
  counted        // s<n>:<bytes> or u<n>:<bytes>
};

struct save_token {
  char separator;  // the byte before the token; 0 for the first
  char prefix;
  token_kind kind;
  long long integer;
  double real;
  const char* bytes;  // word or counted text, inside the parsed text
  size_t length;
};

bool is_separator(char c) { return c == ' ' || c == '\n'; }

// Reads the text into `tokens` (cleared first). Returns false at anything
// it does not understand. Kept out of line, like format_tokens, so that the
// benchmark loop cannot be folded into it and a profiler counts it per call. The structure: a
// header line (a word and bare numbers), then records (a bare index, an identifier chain, typed
// fields), one to a line, then "end".
__attribute__((noinline)) bool parse_tokens(const char* text, size_t length,
                                            std::vector<save_token>& tokens) {
  tokens.clear();
  enum { line_start, header, chain, fields } place = line_start;
  size_t at = 0;
  while (at < length) {
    save_token t = {};
    if (at > 0) {
      if (!is_separator(text[at])) return false;
      t.separator = text[at++];
      if (t.separator == '\n') place = line_start;
      if (at == length) {
        // The text ends with a separator: kept as an empty word.
        t.kind = token_kind::word;
        t.bytes = text + at;
        tokens.push_back(t);
        break;
      }
    }
    const char* first = text + at;
    const char* last = text + length;
    const char* end = first;
    while (end < last && !is_separator(*end)) ++end;
    char c = *first;
    if (place == line_start) {
      if (c >= '0' && c <= '9') {
        t.kind = token_kind::bare_int;
        place = chain;
      } else {
        t.kind = token_kind::word;
        place = header;
      }
    } else if (place == header) {
      t.kind = token_kind::bare_int;
    } else if (place == chain) {
      t.kind = token_kind::word;
      place = fields;
    } else if (c == 'i' || c == '$') {
      t.kind = token_kind::prefixed_int;
    } else if (c == 'r') {
      t.kind = token_kind::real;
    } else if (c == 's' || c == 'u') {
      t.kind = token_kind::counted;
    } else {
      t.kind = token_kind::word;
    }
    switch (t.kind) {
      case token_kind::bare_int: {
        std::from_chars_result r = std::from_chars(first, end, t.integer);
        if (r.ec != std::errc() || r.ptr != end) return false;
        break;
      }
      case token_kind::word:
        t.bytes = first;
        t.length = static_cast<size_t>(end - first);
        break;
      case token_kind::prefixed_int: {
        t.prefix = c;
        std::from_chars_result r = std::from_chars(first + 1, end, t.integer);
        if (r.ec != std::errc() || r.ptr != end) return false;
        break;
      }
      case token_kind::real: {
        t.prefix = c;
        std::from_chars_result r = std::from_chars(first + 1, end, t.real);
        if (r.ec != std::errc() || r.ptr != end) return false;
        break;
      }
      case token_kind::counted: {
        t.prefix = c;
        unsigned long long n = 0;
        std::from_chars_result r = std::from_chars(first + 1, last, n);
        if (r.ec != std::errc() || r.ptr == last || *r.ptr != ':') return false;
        if (n > static_cast<size_t>(last - r.ptr - 1)) return false;
        t.bytes = r.ptr + 1;
        t.length = static_cast<size_t>(n);
        end = t.bytes + t.length;
        break;
      }
    }
    tokens.push_back(t);
    at = static_cast<size_t>(end - text);
  }
  return true;
}

// Writes the tokens into `out`, which must have room for the text they
// came from (and a little slack); returns the number of bytes written.
__attribute__((noinline)) size_t format_tokens(const std::vector<save_token>& tokens, char* out,
                                               size_t capacity) {
  char* at = out;
  char* const last = out + capacity;
  for (const save_token& t : tokens) {
    if (t.separator != 0) *at++ = t.separator;
    switch (t.kind) {
      case token_kind::bare_int:
        at = std::to_chars(at, last, t.integer).ptr;
        break;
      case token_kind::word:
        std::memcpy(at, t.bytes, t.length);
        at += t.length;
        break;
      case token_kind::prefixed_int:
        *at++ = t.prefix;
        at = std::to_chars(at, last, t.integer).ptr;
        break;
      case token_kind::real:
        *at++ = t.prefix;
        at = std::to_chars(at, last, t.real).ptr;
        break;
      case token_kind::counted:
        *at++ = t.prefix;
        at = std::to_chars(at, last, t.length).ptr;
        *at++ = ':';
        std::memcpy(at, t.bytes, t.length);
        at += t.length;
        break;
    }
  }
  return static_cast<size_t>(at - out);
}

// The saved text of a mixed model of n attributes. The model is deleted
// again: the text is all the benchmarks below need.
std::string saved_model(int n, save_format format = SAVE_FORMAT_TEXT) {
  mixed_model model = make_mixed_model(n);
  ENTITY_LIST list;
  for (POINT* p : model.points) list.add(p);
  std::string saved = saved_data(list, format);
  delete_model(model);
  return saved;
}

void set_rates(benchmark::State& state, int n, size_t bytes) {
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["per_attribute"] = per_item(n);
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

void save(benchmark::State& state, save_format format) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  mixed_model model = make_mixed_model(n);
  ENTITY_LIST list;
  for (POINT* p : model.points) list.add(p);
  const size_t length = time_saves(state, list, format);
  delete_model(model);
  set_rates(state, n, length);
}

void save_entity(benchmark::State& state) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  POINT* point = make_mixed_point(n);
  ENTITY_LIST list;
  list.add(point);
  const size_t length = time_saves(state, list);
  require_ok(api_delete_entity(point), "delete");
  set_rates(state, n, length);
}

void restore(benchmark::State& state, save_format format) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  const std::string text = saved_model(n, format);
  time_restores(state, text);
  set_rates(state, n, text.size());
}

void format_baseline(benchmark::State& state) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  const std::string text = saved_model(n);
  std::vector<save_token> tokens;
  if (!parse_tokens(text.data(), text.size(), tokens)) {
    state.SkipWithError("the saved text has a form the baseline does not know");
    return;
  }
  std::vector<char> buffer(text.size() + 64);
  size_t written = 0;
  for (auto _ : state) {
    bench_clock::time_point start = bench_clock::now();
    written = format_tokens(tokens, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
    state.SetIterationTime(seconds_since(start));
  }
  const bool same = written == text.size() && std::memcmp(buffer.data(), text.data(), written) == 0;
  if (!same) std::fprintf(stderr, "bench: the format baseline does not write the saved text\n");
  state.counters["baseline_matches"] = same ? 1 : 0;
  set_rates(state, n, text.size());
}

void parse_baseline(benchmark::State& state) {
  history_mode mode(false);
  const int n = static_cast<int>(state.range(0));
  const std::string text = saved_model(n);
  std::vector<save_token> tokens;
  bool parsed = parse_tokens(text.data(), text.size(), tokens);
  for (auto _ : state) {
    bench_clock::time_point start = bench_clock::now();
    parsed = parse_tokens(text.data(), text.size(), tokens);
    benchmark::DoNotOptimize(tokens.data());
    benchmark::ClobberMemory();
    state.SetIterationTime(seconds_since(start));
  }
  if (!parsed) state.SkipWithError("the saved text has a form the baseline does not know");
  state.counters["tokens"] = static_cast<double>(tokens.size());
  set_rates(state, n, text.size());
}

}  // namespace

void register_persist_benchmarks() {
  add_sizes(register_bench("persist/save", save, SAVE_FORMAT_TEXT)->UseManualTime());
  add_sizes(register_bench("persist/save_entity", save_entity)->UseManualTime());
  add_sizes(register_bench("persist/restore", restore, SAVE_FORMAT_TEXT)->UseManualTime());
  add_sizes(register_bench("persist/save_binary", save, SAVE_FORMAT_BINARY)->UseManualTime());
  add_sizes(register_bench("persist/restore_binary", restore, SAVE_FORMAT_BINARY)->UseManualTime());
  add_sizes(register_bench("persist_baseline/format", format_baseline)->UseManualTime());
  add_sizes(register_bench("persist_baseline/parse", parse_baseline)->UseManualTime());
}
