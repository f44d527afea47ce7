#pragma once

#include <cstddef>
#include <cstdint>

// The fuzz targets' bodies, shared by the libFuzzer entry points (fuzz_*.cpp)
// and the regression test that replays fuzz/regressions/<target>/*. Each
// returns 0 and aborts (after printing what broke) when an invariant fails.
namespace QuillmereFuzz
{
// setStateInformation with any bytes; the state must stay valid, play
// finitely, and survive a save/restore round trip unchanged.
int StateBlob(const uint8_t* data, size_t size);

// A preset file: the first line is the preset's name, the rest its content.
// Names that would leave the preset root must be refused; loading any content
// must leave valid parameters.
int PresetFile(const uint8_t* data, size_t size);

// Settings.json with any bytes: the width stays usable and a file that holds
// no usable width is not rewritten.
int SettingsFile(const uint8_t* data, size_t size);

// The engine's block loop with raw MIDI events (any size, any bytes, any
// position), host rates, tempos and block sizes.
int EngineMidi(const uint8_t* data, size_t size);

// The processor with parameter values of any float bit pattern, host
// buffers of 0 to 3 channels, any rate and tempo, and MIDI buffers built from
// raw bytes.
int ProcessorBlocks(const uint8_t* data, size_t size);

// Called with the broken invariant instead of aborting (the regression test
// throws from it, so that one bad input fails one case, not the process).
void SetFailureHandler(void (*handler)(const char* what));

// Sets up the framework and a temporary application-data folder once.
void InitialiseEnvironment();
} // namespace QuillmereFuzz
