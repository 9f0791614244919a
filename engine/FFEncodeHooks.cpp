// The encoder's stream forms of tasks and the routing of its picture and
// sound hooks to the tasks' jobs.
#include <mutex>

#include "engine/FFEncode.h"
#include "engine/FFEncodeTasks.h"
#include "util/MainThread.h"

int TCustomEncoder::AddTask(std::shared_ptr<TMediaStream> AStream, const std::string& APrivateData,
                            TInputOptions* AOptions) {
  if (!AStream) {
    SetLastErrMsg("No stream to read");
    return -1;
  }
  // The stream gets a registered number, and that number with APrivateData forms the name that the
  // name-based AddTask opens.
  int n = RegisterMediaStream(AStream);
  int index = AddTask(MediaStreamName(n, APrivateData), AOptions);
  // The task keeps the stream only when AddTask succeeded; on failure the caller gets -1 and no
  // task holds it.
  if (index >= 0) Task(index)->FStreams.push_back(std::move(AStream));
  return index;
}

bool TCustomEncoder::SetOutputStream(int ATaskIndex, std::shared_ptr<TMediaStream> AStream,
                                     const std::string& APrivateData, TOutputOptions* AOptions) {
  CheckNotWorking("SetOutputStream");
  if (!AStream) {
    SetLastErrMsg("No stream to write");
    return false;
  }
  TFFmpeg* task = TaskAt(ATaskIndex);
  int n = RegisterMediaStream(AStream);
  if (!SetOutputFile(ATaskIndex, MediaStreamName(n, APrivateData), AOptions)) return false;
  // The task keeps the stream only after SetOutputFile accepted the name, so a refused output
  // leaves the task's stream list unchanged.
  task->FStreams.push_back(std::move(AStream));
  return true;
}

// The hooks an output record asks for go to the encoder's handlers.
void TCustomEncoder::RouteHooks(TFFmpeg& ATask, const TOutputOptions& ARecord) {
  // The task's pointer is captured, not its index, so each hook call looks up the current index
  // with IndexOf and stays right after Exchange or RemoveTask.
  TFFmpeg* job = &ATask;
  ATask.VideoHookBitsPixel = ARecord.VideoHookBitsPixel;
  // The audio hook is set only when the record asks for it; FAudioHookLock keeps handlers from
  // tasks on different threads from running at once.
  if (ARecord.AudioHook)
    ATask.OnAudioHook = [this, job](TCustomFFmpeg*, int64_t APTS, uint8_t* ASample, int ASize,
                                    int ASampleRate, int AChannels, int ASampleFormat) {
      std::lock_guard lock(FAudioHookLock);
      if (OnAudioHook)
        OnAudioHook(this, FTasks.IndexOf(job), APTS, ASample, ASize, ASampleRate, AChannels, ASampleFormat);
    };
  // The event slot is captured by reference, so each call uses whatever handler the slot holds
  // then. Update and StopHook start from the job's values and are copied back after the handler.
  auto video = [this, job](TCustomEncoder::TVideoHookEvent& AEvent) {
    return [this, job, &AEvent](TCustomFFmpeg*, TBitmap& ABitmap, int AFrameNumber, int64_t APTS,
                                bool& AUpdate, bool& AStopHook) {
      std::lock_guard lock(FVideoHookLock);
      THookInfo info{FTasks.IndexOf(job), &ABitmap, AFrameNumber, APTS, AUpdate, AStopHook};
      if (AEvent) AEvent(this, &info);
      AUpdate = info.Update;
      AStopHook = info.StopHook;
    };
  };
  if (ARecord.VideoInputHook) ATask.OnInputVideoHook = video(OnVideoInputHook);
  if (ARecord.VideoOutputHook) ATask.OnOutputVideoHook = video(OnVideoOutputHook);
}

void TCustomEncoder::DoPreviewBitmap(TFFmpeg* AJob, const TBitmap& ABitmap, int AFrameNumber, int64_t APTS) {
  std::lock_guard lock(FPreviewLock);
  TPreviewInfo info{FTasks.IndexOf(AJob), &ABitmap, AFrameNumber, APTS};
  // FPreviewLock stays held while the handler runs, so previews of different tasks reach
  // OnPreviewBitmap one at a time.
  if (TriggerEventInMainThread)
    RunInMainThread([&] {
      TCustomFFmpeg::TJobEventScope scope(*AJob);
      if (OnPreviewBitmap) OnPreviewBitmap(this, info);
    });
  else if (OnPreviewBitmap)
    OnPreviewBitmap(this, info);
}

void TCustomEncoder::SetPreview(bool AValue) {
  FPreview = AValue;
  // The flag is stored for tasks added later and also pushed to each task already in the list.
  for (int i = 0; i < FTasks.Count(); ++i) FTasks.Item(i)->SetPostHook(phPreview, AValue);
}

void TCustomEncoder::SetPreviewBitmap(bool AValue) {
  FPreviewBitmap = AValue;
  for (int i = 0; i < FTasks.Count(); ++i) FTasks.Item(i)->SetPostHook(phBitmap, AValue);
}
