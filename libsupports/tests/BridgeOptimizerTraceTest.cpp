// The bridge optimiser's choices, step by step, on fixed scenes: which bridge
// each step builds (its registered ends, bit for bit), how many elements it
// carries and its printed score, and a digest of the whole structure at the
// end. The expected traces were recorded with the straightforward search
// (every height, start and end of every scanned line evaluated in turn), so
// any faster search must pick exactly the same candidate at every step, ties
// included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BridgeOptimizer.h"

using Cadmo::Math::v3f;

namespace {

// Everything the optimiser is given. The x and y values are a thousand times larger than those in
// the traces, because run() sets unitScale to 0.001, 0.001, 1, while z is used as it stands: the
// grid's last column at x 24000 shows up as a bridge end at about 24.
struct Scene
{
  std::vector<BridgeRequiredPoint> points;
  // The two cradle lists have the same element type and go to createBridgeOptimizer as
  // neighbouring arguments, so swapping them would compile and show only as a changed trace.
  std::vector<BridgeCradle> full;
  std::vector<BridgeCradle> half;
};

// One step that built a bridge: "supported|score|lx ly lz|rx ry rz", the
// ends as hexadecimal floats.
std::string hexFloat(float f)
{
  // A float widened to double has at most six hexadecimal digits after the point, so the longest
  // text, such as -0x1.fffffep-126, fits with plenty of room.
  char text[32];
  // %a writes the binary value exactly, so two floats give the same text only if they have the
  // same bits (NaNs aside). For example 0x1.2p+4 is 1.125 * 16 = 18. The recorded strings also
  // rely on the C library writing a leading 1 and dropping trailing zeros.
  std::snprintf(text, sizeof text, "%a", double(f));
  return text;
}

// Joins six numbers, left end first and x, y, z within each end, with single spaces throughout and
// no bar between the two ends. It reads the registered ends; the current ends go into the digest
// instead, so a bridge moved after it was registered changes the digest but not its step string.
std::string endsOf(const StructureBridge &b)
{
  std::string s;
  for (const v3f *p : {&b.registeredLeft, &b.registeredRight}) {
    for (int i = 0; i < 3; ++i) {
      // The separator goes in front of each number but the first, which leaves no blank at either
      // end of the string to upset the exact comparison.
      s += (s.empty() ? "" : " ") + hexFloat((*p)[i]);
    }
  }
  return s;
}

// Returns the rest of the line after the first occurrence of the prefix: "Supporting 6 elements."
// gives "6 elements.". A missing prefix gives an empty string rather than a failure here, and the
// step then differs from the recorded one in expectTrace().
std::string lineAfter(const std::string &text, const std::string &prefix)
{
  const size_t at = text.find(prefix);
  if (at == std::string::npos) {
    return "";
  }
  const size_t from = at + prefix.size();
  // If no newline follows, find returns npos and the length becomes a huge unsigned number, which
  // substr cuts down to the end of the text.
  return text.substr(from, text.find('\n', from) - from);
}

// A running 64-bit hash over raw bytes. The result depends on the order of the calls as well as on
// the values, so run() must feed the structure in a fixed order, and any change to that order or
// to the set of fields makes the recorded digests useless.
struct Digest
{
  // The start value and the multiplier below are baked into the recorded digests. Changing either
  // one means recording all three again.
  uint64_t h = 1469598103934665603ull;
  void add(const void *data, size_t size)
  {
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) {
      // Xor first, then multiply. The product wraps modulo 2^64, which is well defined for
      // unsigned integers, and it spreads each byte over the higher bits before the next byte
      // comes in.
      h = (h ^ bytes[i]) * 1099511628211ull;
    }
  }
  // Hashes the bytes as they lie in memory, so the digest depends on the byte order of the
  // machine.
  void add(int32_t v) { add(&v, sizeof v); }
  void add(const v3f &p)
  {
    for (int i = 0; i < 3; ++i) {
      // The copy gives a plain float whose address can be taken, whatever the index operator
      // returns. Because bytes are hashed and not values, 0.0 and -0.0 give different digests
      // although they compare equal.
      const float f = p[i];
      add(&f, sizeof f);
    }
  }
};

// What one run leaves behind for comparison. The step strings show where two runs part; the digest
// covers what the strings leave out, namely the serials, the current ends and the connections.
struct Trace
{
  std::vector<std::string> steps;
  // Counts the calls to stepBridgeOptimizer, including the last one that reports the end and
  // builds nothing. A finished run therefore has one more than the number of strings: 47 strings
  // and 48 steps for the first random scene.
  int32_t stepCount = 0;
  uint64_t digest = 0;
};

// Runs a scene to its end and records it. The optimiser works on the structure passed to it, and
// this function holds on to the same structure, so it can look up the new bridge after each step
// and hash the result at the end. The element count and the score are taken from what the
// optimiser prints to stderr, so the wording of those messages is part of what the tests check.
Trace run(const Scene &scene)
{
  BridgeParameters::Ptr parameters(new BridgeParameters());
  parameters->unitScale = v3f(0.001f, 0.001f, 1.0f);
  BridgeStructure::Ptr structure(new BridgeStructure(parameters));
  Trace trace;
  // Creation, stepping and release are each wrapped in their own capture. GoogleTest allows just
  // one stderr capture at a time, so each must be closed before the next begins. The text from
  // creation and release is dropped, which keeps it out of the test log.
  testing::internal::CaptureStderr();
  BridgeOptimizerHandle handle = createBridgeOptimizer(parameters, structure, scene.points, scene.full, scene.half);
  testing::internal::GetCapturedStderr();
  // The limit keeps a search that never reports its end from hanging the test. The longest
  // recorded run takes 75 steps; reaching the limit would give a count of 1000 and fail the
  // comparison.
  for (int step = 0; step < 1000; ++step) {
    // Taken before the step, so that the check below can tell that exactly one bridge was added.
    const size_t before = structure->bridges().size();
    testing::internal::CaptureStderr();
    const bool done = stepBridgeOptimizer(handle);
    const std::string text = testing::internal::GetCapturedStderr();
    // Counted before the test for the end, so that the final call is included.
    ++trace.stepCount;
    // On the final call the captured text is thrown away and no string is recorded.
    if (done) {
      break;
    }
    EXPECT_EQ(structure->bridges().size(), before + 1);
    // Takes the bridge with the highest serial as the one just built. This holds as long as the
    // map is ordered by serial and each new bridge gets a higher serial than those before it.
    const StructureBridge &added = *structure->bridges().rbegin()->second;
    // The score is compared as printed, with at most six significant digits, so a tiny change in
    // it can go unseen here. The ends are exact and have no such slack.
    trace.steps.push_back(lineAfter(text, "Supporting ") + "|" + lineAfter(text, "Score: ") + "|" + endsOf(added));
  }
  testing::internal::CaptureStderr();
  // The handle is released before the digest is taken. The structure is still reachable through
  // the local pointer, so the digest describes its state after the release.
  releaseBridgeOptimizer(handle);
  testing::internal::GetCapturedStderr();

  Digest d;
  // Bridges go in by map order and connections in the order they are stored. Two runs that make
  // the same connections in a different order thus get different digests, even if the geometry is
  // the same.
  for (const auto &[serial, b] : structure->bridges()) {
    d.add(serial);
    d.add(b->currentLeft);
    d.add(b->currentRight);
  }
  // Only the two serials and the two end positions of a connection are hashed. Its kinds are left
  // out, so a change in them alone would pass this test.
  for (const auto &c : structure->connections()) {
    d.add(c->source);
    d.add(c->target);
    d.add(c->top);
    d.add(c->bottom);
  }
  trace.digest = d.h;
  return trace;
}

// A pseudo-random scene: points over a square, and cradles along the bridge
// directions and off them.
Scene randomScene(int pointCount, float side, uint32_t seed)
{
  // Holds the seed by reference, so each call moves the sequence on. The seed is the function's
  // own copy, and the caller's number stays as it was.
  auto next = [&seed](float lo, float hi) {
    // A linear congruential step that wraps modulo 2^32. Seed 2024 becomes 87935527 on the first
    // draw; the next line shifts that to 343498, and with side 80000 the first point gets an x of
    // about 1637.9.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly, so the conversion loses nothing. A shifted value of
    // 8388608 is half of 2^24 and gives 22.5 for the range 5 to 40. The order of the
    // multiplication and division affects rounding and so the recorded bits.
    return lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
  };
  Scene scene;
  for (int i = 0; i < pointCount; ++i) {
    // The draws inside the braces run from left to right, so x, y and z take consecutive numbers
    // in that order. As arguments of an ordinary function call their order would not be fixed.
    scene.points.push_back({next(0.0f, side), next(0.0f, side), next(5.0f, 40.0f), 1.0f, 0.0f});
  }
  // Offsets from a cradle's first end to its second: along y, along the diagonal, along x, and one
  // slanted direction. They are added to a start inside the square, so a cradle can reach beyond
  // its edge.
  const float dirs[][2] = {{0.0f, 9000.0f}, {7000.0f, 7000.0f}, {8000.0f, 0.0f}, {3000.0f, 8000.0f}};
  for (int i = 0; i < 6; ++i) {
    const float x = next(0.0f, side), y = next(0.0f, side), z = next(8.0f, 35.0f);
    // The first four cradles use each direction once and go to the full list. The last two wrap
    // round to the first two directions and go to the half list. Both ends share one z, so each
    // cradle is level.
    const float *d = dirs[i % 4];
    (i < 4 ? scene.full : scene.half).push_back({x, y, z, x + d[0], y + d[1], z});
  }
  return scene;
}

// Points on a square grid at one height, a few of them twice: equal scores
// everywhere, so the tie rule decides every step.
Scene gridScene()
{
  Scene scene;
  for (int i = 0; i < 7; ++i) {
    for (int j = 0; j < 7; ++j) {
      // 49 points, 4000 apart, from 0 to 24000 on both axes.
      scene.points.push_back({4000.0f * float(i), 4000.0f * float(j), 20.0f, 1.0f, 0.0f});
    }
  }
  for (int i = 0; i < 7; i += 3) {
    // Second points at grid positions 0, 12000 and 24000 on the diagonal, which makes 52 in all.
    // They differ from the first ones only in the last two values, 0 and 1 instead of 1 and 0, so
    // points at the same place must still be counted separately.
    scene.points.push_back({4000.0f * float(i), 4000.0f * float(i), 20.0f, 0.0f, 1.0f});
  }
  // The cradle stands 6000 beyond the last column and 6 below the points.
  scene.full.push_back({30000.0f, 0.0f, 14.0f, 30000.0f, 20000.0f, 14.0f});
  return scene;
}

// Compares a run with its record. The message holds the actual steps laid out as source lines,
// followed by the step count and the digest, so a deliberate change of behaviour can be recorded
// by pasting them into the test.
void expectTrace(const Trace &actual, const std::vector<std::string> &steps, int32_t stepCount, uint64_t digest)
{
  std::string dump;
  for (const std::string &s : actual.steps) {
    dump += "      \"" + s + "\",\n";
  }
  char tail[64];
  // The digest is padded to 16 digits to keep leading zeros, as in the grid's 0x05fc885c5a462e05.
  // The cast matches the %llx format on platforms where uint64_t is a different type.
  std::snprintf(tail, sizeof tail, "  steps %d, digest 0x%016llxull\n", actual.stepCount,
                static_cast<unsigned long long>(actual.digest));
  dump += tail;
  // Stops here when the lengths differ, because the loop below indexes both lists with one counter
  // and would run past the end of a shorter actual list.
  ASSERT_EQ(actual.steps.size(), steps.size()) << dump;
  for (size_t i = 0; i < steps.size(); ++i) {
    // Does not stop at the first difference, so the log shows every step that changed. The first
    // one is usually the one to look at, since later choices build on the structure left by
    // earlier ones.
    EXPECT_EQ(actual.steps[i], steps[i]) << "step " << i + 1;
  }
  EXPECT_EQ(actual.stepCount, stepCount);
  EXPECT_EQ(actual.digest, digest) << dump;
}

} // namespace

TEST(BridgeOptimizerTrace, RandomPointsAndCradles)
{
  const Trace trace = run(randomScene(150, 80000.0f, 2024));
  expectTrace(trace,
              {
                    "6 elements.|-48.0221|0x1.bdb13p+5 0x1.aee53p+4 0x1.a33782p+4 0x1.2d206p+6 0x1.d7185p+2 0x1.a33782p+4",
                    "4 elements.|-32.6136|0x1.58290cp+3 0x1.43e266p+4 0x1.0276d8p+5 0x1.58290cp+3 0x1.2757c2p+5 0x1.0276d8p+5",
                    "5 elements.|-27.3272|0x1.c436cp+5 0x1.a1da08p+4 0x1.72b63cp+4 0x1.1b842ep+6 0x1.43be9ep+5 0x1.72b63cp+4",
                    "4 elements.|-22.1048|0x1.3b6022p+6 0x1.1e5adcp+5 0x1.058e7cp+5 0x1.3b6022p+6 0x1.eba24cp+5 0x1.058e7cp+5",
                    "6 elements.|-11.9002|0x1.06d65cp+6 0x1.a3b72cp+5 0x1.72b63cp+4 0x1.49541ep+6 0x1.1ebba8p+5 0x1.72b63cp+4",
                    "5 elements.|-11.1709|0x1.7bd0cep+4 0x1.26f752p+6 0x1.1ca386p+4 0x1.4d2006p+5 0x1.beb706p+5 0x1.1ca386p+4",
                    "3 elements.|-11.153|0x1.3f0cecp+5 0x1.19e2acp+4 0x1.2292aap+5 0x1.a52c2ap+5 0x1.e6212cp+4 0x1.2292aap+5",
                    "4 elements.|-17.0556|0x1.99e9b2p+5 0x1.cf9c3cp+4 0x1.f4f13ep+4 0x1.13a5bp+6 0x1.69b1b8p+3 0x1.f4f13ep+4",
                    "4 elements.|-12.5958|0x1.58290cp+3 0x1.b29e58p+3 0x1.0276d8p+5 0x1.1ec32cp+5 0x1.b29e58p+3 0x1.0276d8p+5",
                    "4 elements.|-6.82134|0x1.d02fep+4 0x1.05e34cp+4 0x1.279da6p+4 0x1.2575c6p+5 0x1.164f3ep+3 0x1.279da6p+4",
                    "4 elements.|-7.6409|0x1.fd5a0ep+4 0x1.86e71p+1 0x1.275236p+4 0x1.7cfd44p+5 0x1.2d7d5ep+4 0x1.275236p+4",
                    "4 elements.|-5.20669|0x1.cb4fep+3 0x1.2f17e6p+5 0x1.6d828ap+4 0x1.cb4fep+3 0x1.fd9c66p+5 0x1.6d828ap+4",
                    "5 elements.|-2.30221|0x1.b8e6dap+5 0x1.13b3aep+5 0x1.771cb6p+3 0x1.b8e6dap+5 0x1.b34b6ap+5 0x1.771cb6p+3",
                    "3 elements.|-1.43547|0x1.edba6cp+4 0x1.d7fde8p+4 0x1.e7f91ep+4 0x1.95b8dcp+5 0x1.d7fde8p+4 0x1.e7f91ep+4",
                    "3 elements.|0.378882|0x1.9ac044p+5 0x1.d7fde8p+4 0x1.c0e326p+4 0x1.9ac044p+5 0x1.737ff8p+5 0x1.c0e326p+4",
                    "3 elements.|1.67387|0x1.4246d2p+0 0x1.56aa3ep+5 0x1.0276d8p+5 0x1.57fe4p+4 0x1.56aa3ep+5 0x1.0276d8p+5",
                    "3 elements.|1.57062|0x1.edba6cp+4 0x1.d7fde8p+4 0x1.e7f91ep+4 0x1.edba6cp+4 0x1.98f8bap+5 0x1.e7f91ep+4",
                    "3 elements.|3.42914|0x1.71e376p+5 0x1.ff4edep+5 0x1.b8c31ap+4 0x1.f58a7p+5 0x1.7ba7e4p+5 0x1.b8c31ap+4",
                    "3 elements.|4.36093|0x1.73d646p+4 0x1.2a0b0cp+6 0x1.096c72p+4 0x1.2f0b9ep+5 0x1.2a0b0cp+6 0x1.096c72p+4",
                    "3 elements.|7.63881|0x1.0d41e8p+6 0x1.117a2cp+6 0x1.2212b4p+4 0x1.2fadfep+6 0x1.de1c2ap+5 0x1.2212b4p+4",
                    "3 elements.|1.17706|0x1.28b5a8p+6 0x1.ec0cd8p+5 0x1.de3ef2p+3 0x1.3e5634p+6 0x1.0ba6f8p+6 0x1.de3ef2p+3",
                    "3 elements.|3.0925|0x1.a9eb22p+5 0x1.2a0b0cp+6 0x1.096c72p+4 0x1.c9a69ap+5 0x1.39e8c8p+6 0x1.096c72p+4",
                    "3 elements.|7.05514|0x1.0ea78p+6 0x1.d8025cp+5 0x1.de3ef2p+3 0x1.2805dep+6 0x1.a545ap+5 0x1.de3ef2p+3",
                    "3 elements.|0.571514|0x1.ad731cp+5 0x1.23ef1ep+6 0x1.de3ef2p+3 0x1.d18684p+5 0x1.35f8d2p+6 0x1.de3ef2p+3",
                    "3 elements.|14.0476|0x1.261af8p+6 0x1.bbddecp+2 0x1.2f6084p+4 0x1.261af8p+6 0x1.053462p+4 0x1.2f6084p+4",
                    "3 elements.|6.61106|0x1.0b33eep+6 0x1.ec87ccp+4 0x1.0909e2p+4 0x1.261af8p+6 0x1.ec87ccp+4 0x1.0909e2p+4",
                    "3 elements.|-0.23925|0x1.0b33eep+6 0x1.d39982p+4 0x1.e0373p+3 0x1.315e7cp+6 0x1.d39982p+4 0x1.e0373p+3",
                    "4 elements.|15.139|0x1.fbbdc8p+3 0x1.e79d92p+3 0x1.1091cp+4 0x1.fbbdc8p+3 0x1.2f17e6p+5 0x1.1091cp+4",
                    "3 elements.|2.05758|0x1.be24ecp+3 0x1.4c464p+5 0x1.ecf56cp+3 0x1.35872ap+4 0x1.77809cp+5 0x1.ecf56cp+3",
                    "3 elements.|5.20273|0x1.18ba24p+3 0x1.edb418p+4 0x1.98f48cp+3 0x1.18ba24p+3 0x1.2b0accp+5 0x1.98f48cp+3",
                    "3 elements.|11.4853|0x1.2ab65p+3 0x1.edb418p+4 0x1.0a40d6p+3 0x1.2ab65p+3 0x1.2b0accp+5 0x1.0a40d6p+3",
                    "3 elements.|15.5201|0x1.3f541ep+6 0x1.d39982p+4 0x1.e0373p+3 0x1.3f541ep+6 0x1.255656p+5 0x1.e0373p+3",
                    "3 elements.|17.14|0x1.8c9bep+5 0x1.bbb522p+4 0x1.275236p+4 0x1.aee014p+5 0x1.772cb6p+4 0x1.275236p+4",
                    "3 elements.|5.94921|0x1.90a4d2p+5 0x1.d39984p+4 0x1.e0373p+3 0x1.b6dda6p+5 0x1.8727dcp+4 0x1.e0373p+3",
                    "4 elements.|-1.83847|0x1.90a4d2p+5 0x1.ab9984p+4 0x1.671138p+3 0x1.b8e6dap+5 0x1.ab9984p+4 0x1.671138p+3",
                    "3 elements.|28.5922|0x1.eb0b7p+4 0x1.98f8bap+5 0x1.36bd4p+4 0x1.eb0b7p+4 0x1.07f5ap+6 0x1.36bd4p+4",
                    "4 elements.|4.03236|0x1.b6a1bcp+4 0x1.27a56cp+5 0x1.2dd006p+4 0x1.b586ecp+5 0x1.27a56cp+5 0x1.2dd006p+4",
                    "3 elements.|30.2429|0x1.7028p-3 0x1.5f4c4cp+5 0x1.397becp+4 0x1.08290cp+3 0x1.9fe668p+5 0x1.397becp+4",
                    "3 elements.|24.0315|0x1.cb4fep+3 0x1.ed9fap+5 0x1.947284p+3 0x1.3dec22p+4 0x1.ed9fap+5 0x1.947284p+3",
                    "5 elements.|15.1048|0x1.392006p+5 0x1.6ce0f4p+5 0x1.7ff994p+3 0x1.392006p+5 0x1.ed9fap+5 0x1.7ff994p+3",
                    "3 elements.|32.954|0x1.b8e6dap+5 0x1.c586ccp+5 0x1.771cb6p+3 0x1.ebf152p+5 0x1.c586ccp+5 0x1.771cb6p+3",
                    "4 elements.|36.4669|0x1.263946p+4 0x1.6fd9a8p+5 0x1.363456p+3 0x1.b6a1bcp+4 0x1.27a56ep+5 0x1.363456p+3",
                    "3 elements.|38.9428|0x1.16f106p+6 0x1.840c7p+3 0x1.126312p+4 0x1.3a8eap+6 0x1.9c7e6p+1 0x1.126312p+4",
                    "3 elements.|17.1909|0x1.cb689cp+5 0x1.617728p+4 0x1.671138p+3 0x1.cb689cp+5 0x1.ab9984p+4 0x1.671138p+3",
                    "4 elements.|63.6635|0x1.cb50d8p+5 0x1.27a56cp+5 0x1.671138p+3 0x1.06f56ap+6 0x1.6a3f64p+5 0x1.671138p+3",
                    "4 elements.|6.26167|0x1.392004p+5 0x1.1e9044p+5 0x1.671138p+3 0x1.81e386p+5 0x1.ab9984p+4 0x1.671138p+3",
                    "4 elements.|72.7734|0x1.272e06p+6 0x1.a6f54ep+5 0x1.771cb6p+3 0x1.427252p+6 0x1.dd7de4p+5 0x1.771cb6p+3",
                },
              48, 0xb8cc18b7fa5ce63cull);
}

// The first four bridges carry 15 + 15 + 15 + 7 = 52 elements, as many as there are points. Steps
// 2 and 3 mirror each other at y 1.5 and 22.5 with the same printed score, and the lower y comes
// first; steps 5 and 6 do the same in x. Ends such as -0x1.1a626p-53 and 0x1.800002p+4 are 0 and
// 24 with rounding left in, so even rearranged arithmetic with the same mathematical result can
// break this trace.
TEST(BridgeOptimizerTrace, GridOfEqualHeights)
{
  const Trace trace = run(gridScene());
  expectTrace(trace,
              {
                    "15 elements.|-167.574|-0x1.1a626p-53 0x1.4p+3 0x1.2p+4 0x1.800002p+4 0x1.4p+3 0x1.2p+4",
                    "15 elements.|-148.281|-0x1.a79396p-54 0x1.8p+0 0x1.18p+4 0x1.800002p+4 0x1.8p+0 0x1.18p+4",
                    "15 elements.|-148.281|-0x1.60fbp-53 0x1.68p+4 0x1.18p+4 0x1.800002p+4 0x1.68p+4 0x1.18p+4",
                    "7 elements.|-68|0x0p+0 0x1p+4 0x1.266666p+4 0x1.800002p+4 0x1p+4 0x1.266666p+4",
                    "4 elements.|-10.4|-0x1.60fbp-53 0x1.8p+0 0x1.18p+4 -0x1.60fbp-53 0x1.68p+4 0x1.18p+4",
                    "4 elements.|-10.4|0x1.800002p+4 0x1.8p+0 0x1.18p+4 0x1.800002p+4 0x1.68p+4 0x1.18p+4",
                },
              7, 0x05fc885c5a462e05ull);
}

// About 3.75 times as many points per area as the first scene, so more candidates lie close
// together. Steps 29 and 51 show why the ends are hexadecimal: their heights 0x1.0ed8c8p+3 and
// 0x1.0ed8bcp+3 would both print as 8.46396 with six digits.
TEST(BridgeOptimizerTrace, DensePoints)
{
  const Trace trace = run(randomScene(220, 50000.0f, 7));
  expectTrace(trace,
              {
                    "6 elements.|-69.9539|0x1.49575cp+4 0x1.124d6p+2 0x1.ff6402p+4 0x1.72cae8p+5 0x1.124d6p+2 0x1.ff6402p+4",
                    "6 elements.|-64.1416|0x1.d09ac8p+4 0x1.5daap+2 0x1.944f9ep+4 0x1.51f27p+5 0x1.2ab496p+4 0x1.944f9ep+4",
                    "5 elements.|-61.8954|0x1.3cf8dp+3 0x1.7b1012p+5 0x1.f1b3f6p+4 0x1.586f18p+4 0x1.1e16bap+5 0x1.f1b3f6p+4",
                    "5 elements.|-51.9921|0x1.04362ap+3 0x1.14c1bcp+5 0x1.f1b3f6p+4 0x1.e17a46p+4 0x1.14c1bcp+5 0x1.f1b3f6p+4",
                    "7 elements.|-71.5437|0x1.e1271ap+2 0x1.03575p+5 0x1.a5c426p+4 0x1.2c16dep+5 0x1.03575p+5 0x1.a5c426p+4",
                    "5 elements.|-48.7097|0x1.e6e0ap+4 0x1.d7e5f8p+3 0x1.fb563ap+4 0x1.6f2f0ap+5 0x1.e3706ep+4 0x1.fb563ap+4",
                    "5 elements.|-45.8725|0x1.3f1b58p+3 0x1.7b54p+1 0x1.d37dc8p+4 0x1.d4020ep+4 0x1.7b54p+1 0x1.d37dc8p+4",
                    "6 elements.|-37.7613|0x1.3f1b58p+3 0x1.0785ap+1 0x1.77177p+4 0x1.d4020ep+4 0x1.0785ap+1 0x1.77177p+4",
                    "6 elements.|-32.7823|0x1.28eef4p+5 0x1.6071cap+0 0x1.53997cp+4 0x1.28eef4p+5 0x1.c1ad16p+4 0x1.53997cp+4",
                    "5 elements.|-24.0187|0x1.81014cp+2 0x1.eea52cp+4 0x1.709566p+4 0x1.2dbb28p+4 0x1.212a58p+4 0x1.709566p+4",
                    "5 elements.|-22.9407|0x1.8715c4p+4 0x1.1cacd4p+5 0x1.c7ba4p+3 0x1.8715c4p+4 0x1.54db7ep+5 0x1.c7ba4p+3",
                    "6 elements.|-22.4901|0x1.2dddfap+5 0x1.37748p+4 0x1.d44838p+3 0x1.705dd8p+5 0x1.bc7438p+4 0x1.d44838p+3",
                    "4 elements.|-21.5448|0x1.79a67ap+5 0x1.124d6p+2 0x1.fb563ap+4 0x1.79a67ap+5 0x1.f85f4ep+4 0x1.fb563ap+4",
                    "5 elements.|-19.1235|0x1.44b4fap+4 0x1.6039d4p+2 0x1.2df686p+4 0x1.44b4fap+4 0x1.212a58p+4 0x1.2df686p+4",
                    "4 elements.|-19.0707|0x1.0bfcbcp+0 0x1.d62736p+3 0x1.0279f8p+5 0x1.0bfcbcp+0 0x1.59048ap+5 0x1.0279f8p+5",
                    "5 elements.|-18.8863|0x1.266892p+4 0x1.7f80c4p+0 0x1.0e889ap+4 0x1.266892p+4 0x1.212a58p+4 0x1.0e889ap+4",
                    "5 elements.|-16.6887|0x1.f99468p+4 0x1.83d1dcp+5 0x1.1a9ffp+4 0x1.58496cp+5 0x1.2852a4p+5 0x1.1a9ffp+4",
                    "4 elements.|-15.9625|0x1.ecfc94p+4 0x1.ce3e02p+3 0x1.1fe8c4p+4 0x1.2d1ee8p+5 0x1.e77708p+2 0x1.1fe8c4p+4",
                    "4 elements.|-13.4137|0x1.1739fp+3 0x1.71a058p+5 0x1.889f64p+4 0x1.a7ae4p+3 0x1.4d8344p+5 0x1.889f64p+4",
                    "5 elements.|-18.7237|0x1.c8e8e4p+4 0x1.a5f4c4p+4 0x1.72e5c8p+4 0x1.83b74p+5 0x1.723d3p+5 0x1.72e5c8p+4",
                    "4 elements.|-24.336|0x1.88b496p+5 0x1.723d3p+5 0x1.5fe682p+4 0x1.88b496p+5 0x1.cfa82cp+5 0x1.5fe682p+4",
                    "5 elements.|-12.4654|0x1.697c7p+4 0x1.c1ad16p+4 0x1.53997cp+4 0x1.88b496p+5 0x1.c1ad16p+4 0x1.53997cp+4",
                    "3 elements.|-12.2607|0x1.ab9d28p+1 0x1.26ef76p+2 0x1.11eae4p+5 0x1.45325ap+3 0x1.6dc2cap+3 0x1.11eae4p+5",
                    "4 elements.|-24.8419|0x1.6c4ed8p+2 0x1.49ec1p+3 0x1.ecda06p+4 0x1.9fe3acp+4 0x1.49ec1p+3 0x1.ecda06p+4",
                    "4 elements.|-21.0931|0x1.b5a648p-1 0x1.26ef76p+2 0x1.d71b8p+4 0x1.b5a648p-1 0x1.9b947cp+4 0x1.d71b8p+4",
                    "7 elements.|-17.1541|0x1.a1e2b8p+3 0x1.0a266ep+4 0x1.c7ba4p+3 0x1.1736f2p+5 0x1.0a266ep+4 0x1.c7ba4p+3",
                    "3 elements.|-11.2585|0x1.8da67ap+5 0x1.f85f4ep+4 0x1.afe46ap+4 0x1.8da67ap+5 0x1.1be9b6p+5 0x1.afe46ap+4",
                    "3 elements.|-9.06311|0x1.79a67ap+5 0x1.b24d6p+2 0x1.afe46ap+4 0x1.8da67ap+5 0x1.b24d6p+2 0x1.afe46ap+4",
                    "5 elements.|-5.67981|0x1.dd4568p+4 0x1.56098p+5 0x1.0ed8c8p+3 0x1.1a28f8p+5 0x1.2a833cp+5 0x1.0ed8c8p+3",
                    "4 elements.|-5.34925|0x1.7d91bp+1 0x1.2be26cp+5 0x1.1fa22ep+4 0x1.63b71ep+3 0x1.d59b7cp+4 0x1.1fa22ep+4",
                    "4 elements.|-2.84841|0x1.83ca3p+4 0x1.e5ff6p+4 0x1.272068p+3 0x1.dafaa6p+4 0x1.8eceeap+4 0x1.272068p+3",
                    "3 elements.|-2.65123|0x1.78112cp+3 0x1.650e7cp+4 0x1.1935dcp+5 0x1.fda7f8p+4 0x1.650e7cp+4 0x1.1935dcp+5",
                    "3 elements.|-4.7261|0x1.77ead2p+3 0x1.8237d2p+4 0x1.0a5b28p+5 0x1.fda7f8p+4 0x1.8237d2p+4 0x1.0a5b28p+5",
                    "3 elements.|-2.3395|0x1.be94f6p+2 0x1.4cce8cp+1 0x1.2a564cp+4 0x1.1b15ccp+3 0x1.1dfde6p+2 0x1.2a564cp+4",
                    "4 elements.|-5.14382|0x1.be94f6p+2 0x1.f7f798p+0 0x1.f8081cp+3 0x1.266892p+4 0x1.f7f798p+0 0x1.f8081cp+3",
                    "5 elements.|-0.554386|0x1.be94f6p+2 0x1.f7f798p+0 0x1.b432c6p+3 0x1.be94f6p+2 0x1.6ec048p+4 0x1.b432c6p+3",
                    "3 elements.|1.22082|0x1.7af3acp+3 0x1.cf6a12p+4 0x1.272068p+3 0x1.8dcd3ap+3 0x1.c5fd4cp+4 0x1.272068p+3",
                    "3 elements.|2.24098|0x1.2d75b8p+5 0x1.9f32cp-1 0x1.1fe8c4p+4 0x1.5d4298p+5 0x1.b24d6p+2 0x1.1fe8c4p+4",
                    "3 elements.|-4.44063|0x1.5b0afcp+5 0x1.8a8544p+3 0x1.1fe8c4p+4 0x1.8bb158p+5 0x1.8a8544p+3 0x1.1fe8c4p+4",
                    "4 elements.|-5.88829|0x1.831b7ep+4 0x1.82405ap+3 0x1.ecc6ccp+3 0x1.831b7ep+4 0x1.045b8ep+4 0x1.ecc6ccp+3",
                    "3 elements.|-0.65675|0x1.79d93ap+5 0x1.b796ap+2 0x1.cbfbccp+3 0x1.79d93ap+5 0x1.a141c2p+3 0x1.cbfbccp+3",
                    "5 elements.|-3.52872|0x1.6e14ep+5 0x1.0adcb4p+3 0x1.43e4bcp+3 0x1.8b6454p+5 0x1.801a8p+3 0x1.43e4bcp+3",
                    "5 elements.|0.489869|0x1.831b7ep+4 0x1.c57bbcp+3 0x1.6424bcp+3 0x1.1736f2p+5 0x1.c57bbcp+3 0x1.6424bcp+3",
                    "7 elements.|-1.73463|0x1.7df9c6p+4 0x1.f9fd78p+3 0x1.1b8ee6p+3 0x1.4dae3ap+5 0x1.f9fd78p+3 0x1.1b8ee6p+3",
                    "3 elements.|2.36909|0x1.41561ap+5 0x1.16f8a6p+2 0x1.16044ep+3 0x1.54d29cp+5 0x1.16f8a6p+2 0x1.16044ep+3",
                    "3 elements.|5.07272|0x1.83a67ap+5 0x1.869c96p+2 0x1.35135cp+4 0x1.83a67ap+5 0x1.b24d6p+2 0x1.35135cp+4",
                    "4 elements.|-4.3579|0x1.56da76p+5 0x1.7c150cp+4 0x1.1a9ffp+4 0x1.8cb6p+5 0x1.e7cc2p+4 0x1.1a9ffp+4",
                    "3 elements.|3.87648|0x1.53845cp+5 0x1.82c14p+4 0x1.d4482cp+3 0x1.895fe6p+5 0x1.ee7854p+4 0x1.d4482cp+3",
                    "3 elements.|-0.386402|0x1.36eedp+5 0x1.b51b1p+4 0x1.928b34p+3 0x1.51d00ap+5 0x1.7f589cp+4 0x1.928b34p+3",
                    "4 elements.|0.487989|0x1.43d63cp+4 0x1.2178a2p+5 0x1.86e52ep+3 0x1.e5369p+4 0x1.7228ccp+5 0x1.86e52ep+3",
                    "4 elements.|4.07127|0x1.dd4564p+4 0x1.56097ep+5 0x1.0ed8bcp+3 0x1.1969b6p+5 0x1.80d082p+5 0x1.0ed8bcp+3",
                    "3 elements.|2.71977|0x1.936702p+4 0x1.311a4cp+5 0x1.ab2192p+2 0x1.9e661cp+4 0x1.2b9acp+5 0x1.ab2192p+2",
                    "3 elements.|5.18943|0x1.5ab1acp+2 0x1.1bdccp-1 0x1.4a134ap+3 0x1.6f253cp+3 0x1.1bdccp-1 0x1.4a134ap+3",
                    "4 elements.|5.83442|0x1.808fb2p+5 0x1.1df2cp+5 0x1.46021p+3 0x1.808fb2p+5 0x1.6c73fap+5 0x1.46021p+3",
                    "3 elements.|4.94609|0x1.808fb2p+5 0x1.80efacp+4 0x1.0ed8c8p+3 0x1.847c94p+5 0x1.80efacp+4 0x1.0ed8c8p+3",
                    "5 elements.|-1.18535|0x1.828624p+5 0x1.801a8p+3 0x1.050992p+3 0x1.828624p+5 0x1.80efacp+4 0x1.050992p+3",
                    "3 elements.|5.8774|0x1.267eap+4 0x1.8a1054p+5 0x1.45c0fap+4 0x1.f566b2p+4 0x1.229c4cp+5 0x1.45c0fap+4",
                    "3 elements.|6.95544|0x1.fb80c8p+4 0x1.cca894p+4 0x1.fa632p+3 0x1.1ca566p+5 0x1.05394ep+5 0x1.fa632p+3",
                    "4 elements.|9.67295|0x1.bc52fp+0 0x1.b01bd8p+4 0x1.179668p+3 0x1.6fb1eap+3 0x1.2617dp+5 0x1.179668p+3",
                    "3 elements.|10.7888|0x1.da7f8p+0 0x1.8237d2p+4 0x1.c720bap+4 0x1.da7f8p+0 0x1.59048ap+5 0x1.c720bap+4",
                    "3 elements.|12.3052|0x1.7d91bp+1 0x1.2ed32ep+5 0x1.a28a1ep+3 0x1.135e4ap+3 0x1.2ed32ep+5 0x1.a28a1ep+3",
                    "4 elements.|12.5294|0x1.135e4ap+3 0x1.2617dp+5 0x1.179668p+3 0x1.43d63cp+4 0x1.2617dp+5 0x1.179668p+3",
                    "3 elements.|3.98163|0x1.936702p+4 0x1.311a4cp+5 0x1.ab2192p+2 0x1.a96bfcp+4 0x1.2617dp+5 0x1.ab2192p+2",
                    "4 elements.|14.3596|0x1.a4ad7p+1 0x1.4d8dbp+5 0x1.3463b6p+4 0x1.d41998p+3 0x1.a8493ep+5 0x1.3463b6p+4",
                    "3 elements.|14.5465|0x1.51d00ap+5 0x1.7c150cp+4 0x1.e17f66p+2 0x1.828624p+5 0x1.7c150cp+4 0x1.e17f66p+2",
                    "3 elements.|15.3282|0x1.ecfc94p+4 0x1.1bdccp-1 0x1.4a134ap+3 0x1.ecfc94p+4 0x1.f7f798p+0 0x1.4a134ap+3",
                    "3 elements.|2.85654|0x1.f66b48p+4 0x1.1bdccp-1 0x1.16044ep+3 0x1.f66b48p+4 0x1.16f8a6p+2 0x1.16044ep+3",
                    "3 elements.|3.61961|0x1.fbcdp+4 0x1.1bdccp-1 0x1.bc4c0ap+2 0x1.fbcdp+4 0x1.7beb16p+2 0x1.bc4c0ap+2",
                    "3 elements.|16.7083|0x1.2d75b8p+5 0x1.2871d8p+0 0x1.b5dacap+3 0x1.83a67ap+5 0x1.2871d8p+0 0x1.b5dacap+3",
                    "3 elements.|20.9369|0x1.bc52f8p+0 0x1.26ef76p+2 0x1.58a4fap+4 0x1.bc52f8p+0 0x1.8237d2p+4 0x1.58a4fap+4",
                    "3 elements.|24.7181|-0x1.8254ep+0 0x1.2ed32cp+5 0x1.a28a1ep+3 0x1.bc53p+0 0x1.14ddeep+5 0x1.a28a1ep+3",
                    "4 elements.|2.70236|-0x1.d898ep-2 0x1.ce2bp+3 0x1.8a019ap+3 0x1.570928p+3 0x1.99fc78p+4 0x1.8a019ap+3",
                    "4 elements.|29.3997|0x1.f3b3e4p+4 0x1.c4dbbp+4 0x1.d8aff2p+2 0x1.1e3d44p+5 0x1.7c150ap+4 0x1.d8aff2p+2",
                    "4 elements.|28.2946|0x1.dcd8c4p+4 0x1.dbb6dp+4 0x1.ab2192p+2 0x1.1137d6p+5 0x1.10a6dep+5 0x1.ab2192p+2",
                },
              75, 0x60b1df1710c8b696ull);
}
