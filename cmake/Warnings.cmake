# Warning flags for the project's own targets (JUCE's own code is left alone).
add_library(quillmere_warnings INTERFACE)
target_compile_options(quillmere_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wno-missing-field-initializers)

# Never -ffast-math: it would remove the non-finite checks of the runaway guards.
# No contraction into fused multiply-adds either, so that every build and
# every code path (block or per sample) produces the same samples. GCC
# contracts by default wherever the target has FMA (aarch64 always, x86-64
# only with -mfma), so without this an Arm build would sound different.
add_library(quillmere_flags INTERFACE)
target_compile_options(quillmere_flags INTERFACE -fno-fast-math -ffp-contract=off)
