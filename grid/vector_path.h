#pragma once

namespace velkor {

// The vector units that the pixel loop of a completion runs on: the
// projection of a row's points (VelkorCoordTransform::GeoToPixelRows) and
// the bilinear sampler of layers/. Both paths perform, per point, the same
// IEEE operations in the same order, so they give the same bits; they
// differ only in how many points share an instruction.
//
// Sse2: two doubles at a time (one where the target has no SSE2), in every
// build and on every processor. Avx2: four at a time, compiled where the
// compiler targets x86 (VELKOR_HAVE_AVX2_PATH, files of their own built for
// AVX2 without FMA) and taken where the processor has AVX2 and the system
// saves its registers.
enum class VectorPath { Sse2, Avx2 };

// The path a completion takes now: the one forced below, or else Avx2
// wherever it can run. Cheap: the processor is asked once per process.
VectorPath ActiveVectorPath();

// Whether this build has the Avx2 path and this machine can run it.
bool Avx2PathRuns();

// The switch that lets the tests and the benchmarks prove and time both
// paths on one machine (the host has no way to reach it): every later
// completion of the process takes path. A path that cannot run here is
// refused (false) and nothing changes. A completion already running keeps
// the path it started with in each of its parts.
bool ForceVectorPath(VectorPath path);
// Back to the machine's own choice.
void UnforceVectorPath();

}  // namespace velkor
