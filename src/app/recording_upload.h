// How a recording file goes to the transcription operation: whole when the service takes it in one upload,
// else in segments whose transcripts are joined in order; and whether it is worth sending at all.
#pragma once

#include <string_view>

#include "platform/service/openai_client.h"

namespace corvane {

// Segments sent at one time: a long take goes faster than one by one, without a burst at the service.
inline constexpr int kSegmentsInFlight = 3;

// Not a take with no speech (see has_speech). A file that is not 16-bit PCM WAV is left for the service to
// judge.
bool worth_sending(std::string_view recording_file);

// The transcript of `request.file_bytes`. A file over kSegmentingThreshold is cut by segment_bounds and each
// segment sent with the request's other fields, at most kSegmentsInFlight at a time; their transcripts are
// joined in order with one space. The first segment (in order) that fails fails the whole with its error,
// and no segment is started after a failure. Throws ApiError or std::runtime_error.
std::string transcribe_recording(OpenAIClient& client, TranscriptionRequest request);

}  // namespace corvane
