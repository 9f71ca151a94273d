// OCAF's side, in the two forms an OCAF application would use for n named
// integers on one object:
//   named_data: one label carrying a TDataStd_NamedData (a hashed map from
//     name to value) with the n integers;
//   labels: one label with n child labels, each carrying a TDataStd_Name
//     and a TDataStd_Integer.
// Names and values are the component side's: "attr_<i>" and i.
//
// peer/ocaf/<form>/save_binary/<n>: the document saved to a stream in the
//   binary format of the framework's light documents ("BinLOcaf").
// peer/ocaf/<form>/save_xml/<n>: the same in its XML format ("XmlLOcaf"):
//   text, as the component's save is.
// peer/ocaf/<form>/restore_binary/<n>, peer/ocaf/<form>/restore_xml/<n>:
//   the document saved in that format opened again from an in-memory
//   stream; the opened document is closed outside the timed part.
// peer/ocaf/<form>/copy/<n>: TDF_CopyLabel of the object's label into the
//   main label of a new document, made and closed outside the timed part.
//
// The documents keep no undo, as the component side runs with its history
// off.
#include <benchmark/benchmark.h>

#include <BinLDrivers.hxx>
#include <TDF_ChildIterator.hxx>
#include <TDF_CopyLabel.hxx>
#include <TDF_Label.hxx>
#include <TDataStd_Integer.hxx>
#include <TDataStd_Name.hxx>
#include <TDataStd_NamedData.hxx>
#include <TDocStd_Application.hxx>
#include <TDocStd_Document.hxx>
#include <XmlLDrivers.hxx>
#include <cstdio>
#include <sstream>
#include <string>

#include "bench/bench_timing.hxx"
#include "bench/peer/peer_bench.hxx"

namespace {

const char* const binary_format = "BinLOcaf";
const char* const xml_format = "XmlLOcaf";

// One application for the process, which knows both formats.
const Handle(TDocStd_Application) & application() {
  static const Handle(TDocStd_Application) app = [] {
    Handle(TDocStd_Application) made = new TDocStd_Application();
    BinLDrivers::DefineFormat(made);
    XmlLDrivers::DefineFormat(made);
    return made;
  }();
  return app;
}

enum class form { named_data, labels };

TCollection_ExtendedString value_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "attr_%d", i);
  return TCollection_ExtendedString(name);
}

// A new document in `format` whose first child of the main label is the
// object carrying the n integers in form `f`.
Handle(TDocStd_Document) make_document(const char* format, form f, int n) {
  Handle(TDocStd_Document) doc;
  application()->NewDocument(format, doc);
  TDF_Label object = doc->Main().FindChild(1, Standard_True);
  if (f == form::named_data) {
    Handle(TDataStd_NamedData) data = TDataStd_NamedData::Set(object);
    for (int i = 0; i < n; ++i) data->SetInteger(value_name(i), i);
  } else {
    for (int i = 0; i < n; ++i) {
      TDF_Label child = object.FindChild(i + 1, Standard_True);
      TDataStd_Name::Set(child, value_name(i));
      TDataStd_Integer::Set(child, i);
    }
  }
  return doc;
}

TDF_Label object_of(const Handle(TDocStd_Document) & doc) { return doc->Main().FindChild(1); }

// The integers the label carries in form `f`: what a copy must have made.
int values_on(const TDF_Label& label, form f) {
  if (f == form::named_data) {
    Handle(TDataStd_NamedData) data;
    if (!label.FindAttribute(TDataStd_NamedData::GetID(), data)) return 0;
    return data->GetIntegersContainer().Extent();
  }
  int count = 0;
  for (TDF_ChildIterator it(label); it.More(); it.Next()) {
    Handle(TDataStd_Integer) value;
    Handle(TDataStd_Name) name;
    if (it.Value().FindAttribute(TDataStd_Integer::GetID(), value) &&
        it.Value().FindAttribute(TDataStd_Name::GetID(), name))
      ++count;
  }
  return count;
}

void save(benchmark::State& state, form f, const char* format) {
  const int n = static_cast<int>(state.range(0));
  Handle(TDocStd_Document) doc = make_document(format, f, n);
  size_t bytes = 0;
  for (auto _ : state) {
    std::stringstream stream;
    bench_clock::time_point start = bench_clock::now();
    PCDM_StoreStatus status = application()->SaveAs(doc, stream);
    state.SetIterationTime(seconds_since(start));
    if (status != PCDM_SS_OK) {
      state.SkipWithError("OCAF's save failed");
      break;
    }
    // The binary writer goes back to fill in its section offsets, so the
    // text's length is its end, not where the writer stopped.
    stream.seekp(0, std::ios::end);
    bytes = static_cast<size_t>(stream.tellp());
  }
  application()->Close(doc);
  state.counters["per_value"] = per_item(n);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void restore(benchmark::State& state, form f, const char* format) {
  const int n = static_cast<int>(state.range(0));
  std::string saved;
  {
    Handle(TDocStd_Document) doc = make_document(format, f, n);
    std::stringstream stream;
    PCDM_StoreStatus status = application()->SaveAs(doc, stream);
    application()->Close(doc);
    if (status != PCDM_SS_OK) {
      state.SkipWithError("OCAF's save failed");
      return;
    }
    saved = stream.str();
  }
  for (auto _ : state) {
    std::istringstream stream(saved);
    Handle(TDocStd_Document) doc;
    bench_clock::time_point start = bench_clock::now();
    PCDM_ReaderStatus status = application()->Open(stream, doc);
    state.SetIterationTime(seconds_since(start));
    const bool done = status == PCDM_RS_OK && !doc.IsNull() && values_on(object_of(doc), f) == n;
    if (!doc.IsNull()) application()->Close(doc);
    if (!done) {
      state.SkipWithError("OCAF's open did not give back every value");
      break;
    }
  }
  state.counters["per_value"] = per_item(n);
}

void copy(benchmark::State& state, form f) {
  const int n = static_cast<int>(state.range(0));
  Handle(TDocStd_Document) doc = make_document(binary_format, f, n);
  const TDF_Label source = object_of(doc);
  for (auto _ : state) {
    Handle(TDocStd_Document) target;
    application()->NewDocument(binary_format, target);
    bench_clock::time_point start = bench_clock::now();
    TDF_CopyLabel copier(source, target->Main());
    copier.Perform();
    state.SetIterationTime(seconds_since(start));
    bool const done = copier.IsDone() && values_on(target->Main(), f) == n;
    application()->Close(target);
    if (!done) {
      state.SkipWithError("OCAF's copy did not copy every value");
      break;
    }
  }
  application()->Close(doc);
  state.counters["per_value"] = per_item(n);
}

// A benchmark of each size, timed by hand, with the "min" statistic.
benchmark::internal::Benchmark* at_sizes(benchmark::internal::Benchmark* b) {
  add_sizes(b);
  return add_min_statistic(b)->UseManualTime();
}

}  // namespace

void register_ocaf_peer_benchmarks() {
  for (form f : {form::named_data, form::labels}) {
    const std::string family =
        std::string("peer/ocaf/") + (f == form::named_data ? "named_data" : "labels");
    at_sizes(
        benchmark::RegisterBenchmark((family + "/save_binary").c_str(), save, f, binary_format));
    at_sizes(benchmark::RegisterBenchmark((family + "/save_xml").c_str(), save, f, xml_format));
    at_sizes(benchmark::RegisterBenchmark((family + "/restore_binary").c_str(), restore, f,
                                          binary_format));
    at_sizes(
        benchmark::RegisterBenchmark((family + "/restore_xml").c_str(), restore, f, xml_format));
    at_sizes(benchmark::RegisterBenchmark((family + "/copy").c_str(), copy, f));
  }
}
