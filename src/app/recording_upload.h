// How a recording goes to the transcription operation: compressed in the chosen upload format (as WAV to a
// service that refuses it), whole when the service takes it in one upload, else in segments whose
// transcripts are joined in order; and whether it is worth sending at all.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/openai_api.h"
#include "core/recording_segments.h"
#include "core/upload_format.h"

namespace corvane {

// Segments sent at one time: a long take goes faster than one by one, without a burst at the service.
inline constexpr int kSegmentsInFlight = 3;

// Services, by base address, that taught the session something about themselves: those that refused a
// compressed upload get WAV from then on, those without live transcription get the file's way. Kept for the
// session, and shared by every client it makes.
class ServiceList {
  public:
    bool contains(const std::string& base_address) const;
    void add(const std::string& base_address);

  private:
    mutable std::mutex mutex_;
    std::set<std::string> services_;
};

// How a take is uploaded: the format of the settings, and what the session learned about services.
struct UploadChoice {
    UploadFormat format = UploadFormat::ogg;
    std::shared_ptr<ServiceList> wav_only = std::make_shared<ServiceList>();
};

// Not a take with no speech (see has_speech). A file that is not 16-bit PCM WAV is left for the service to
// judge.
bool worth_sending(std::string_view recording_file);

// The transcript of frames [begin, end) of `audio`, sent as one request with `form`'s fields in the upload
// format `choice` names (`encoded`: those frames in that format already). Audio that cannot be compressed
// goes as WAV; a service that refuses the format gets the same audio again as WAV at once, and is
// remembered in `choice.wav_only`. Throws ApiError or std::runtime_error.
std::string transcribe_audio(OpenAIClient& client, TranscriptionRequest form, const PcmAudio& audio,
                             std::size_t begin, std::size_t end, const UploadChoice& choice,
                             std::optional<std::string> encoded = std::nullopt);

// The transcript of the recording file `request.file_bytes`. A file the service takes in one upload goes
// whole (compressed as above); a file over kSegmentingThreshold is cut by segment_bounds and each segment
// sent with the request's other fields, at most kSegmentsInFlight at a time; their transcripts are joined
// in order. The first segment (in order) that fails fails the whole with its error, and no segment is
// started after a failure. A file that is not 16-bit PCM WAV is sent as it is (an Ogg file named as one).
// Throws ApiError or
// std::runtime_error.
std::string transcribe_recording(OpenAIClient& client, TranscriptionRequest request,
                                 const UploadChoice& choice = {});

}  // namespace corvane
