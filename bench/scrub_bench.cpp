// The credential scrub must cost about one pass over the document however
// many secrets were noted: a capture with one password per host notes one
// secret per packet, and a document of the default 200 findings is a few
// hundred kilobytes.  BM_ScrubDocument is the scrub the program runs, once
// per run right after the pass: what it builds from the secrets is part of
// its cost.  BM_ScrubDocumentAgain scrubs with the same book over and over.
// BM_ScrubOneByOne replaces each secret in turn over the JSON text, as a
// measure of what a single pass saves.
//
//   scrub_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "model/json.hpp"
#include "redact/book.hpp"

namespace {

using namespace tarnwick;

redact::Book bookWith(int64_t secrets) {
  redact::Book b(true);
  for (int64_t i = 0; i < secrets; i++) b.NoteSecret("pw-" + std::to_string(i * 7919) + "-x");
  return b;
}

model::Document bigDocument() {
  model::Document d;
  d.Tool = std::string(model::kTool);
  d.Schema = std::string(model::kSchema);
  for (int i = 0; i < 200; i++) {
    model::Finding f;
    f.ID = "tcp-" + std::to_string(1000 + i);
    f.Module = "tcp";
    f.Type = "tcp-retransmission";
    f.Severity = "Medium";
    f.Confidence = "high";
    f.Subject.IP = "ip-" + std::to_string(i);
    f.Verdict = std::string(600, 'v') + " ip-" + std::to_string(i) + " sent pw-" + std::to_string(i * 7919) + "-x";
    f.HowSpotted = std::string(400, 'h');
    f.WhatToDo = std::string(400, 'w');
    for (int k = 0; k < 10; k++) f.Values["key" + std::to_string(k)] = std::string(40, 'k');
    f.Filters = {"ip.addr == ip-" + std::to_string(i)};
    d.Findings.push_back(std::move(f));
  }
  return d;
}

void BM_ScrubDocument(benchmark::State& state) {
  model::Document d = bigDocument();
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<redact::Book>(bookWith(state.range(0)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(redact::ScrubDocument(*b, d));
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScrubDocument)->Arg(8000)->Arg(64000)->Unit(benchmark::kMillisecond);

void BM_ScrubDocumentAgain(benchmark::State& state) {
  redact::Book b = bookWith(state.range(0));
  model::Document d = bigDocument();
  for (auto _ : state) benchmark::DoNotOptimize(redact::ScrubDocument(b, d));
}
BENCHMARK(BM_ScrubDocumentAgain)->Arg(8000)->Arg(64000)->Unit(benchmark::kMillisecond);

void BM_ScrubOneByOne(benchmark::State& state) {
  redact::Book b = bookWith(state.range(0));
  std::string text = model::DocumentJSON(bigDocument(), false);
  std::vector<std::string> secrets = b.Secrets();
  for (auto _ : state) benchmark::DoNotOptimize(redact::ScrubOneByOne(secrets, text));
}
BENCHMARK(BM_ScrubOneByOne)->Arg(8000)->Arg(64000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
