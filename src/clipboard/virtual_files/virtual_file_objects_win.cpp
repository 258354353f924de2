/*
 * Wraps the platform-free data, stream and format-list logic in the COM objects handed to other
 * programs. create_virtual_file_data_object builds the data object; its GetData makes streams over
 * single files, its EnumFormatEtc makes format lists, and Clone on either makes more, each new
 * object registered with the same HandedOutObjects. Calls that could wait or hand out another
 * object first check cut_off and answer kCutOff once it is set; the other calls keep answering.
 * Each object also adjusts a process-wide count of live objects through count_object.
 */
#include "clipboard/virtual_files/virtual_file_objects_win.h"

#include <shldisp.h>

#include <cstring>

#include "clipboard/virtual_files/com_object_win.h"
#include "clipboard/virtual_files/format_enum_core.h"
#include "clipboard/virtual_files/virtual_file_data.h"
#include "clipboard/virtual_files/virtual_file_stream_core.h"
#include "clipboard/windows/clipboard_access.h"

namespace brm::clipboard {

namespace {
// Process-wide count of live objects, read by live_virtual_file_objects.
std::atomic<long> live_objects{0};
}  // namespace

long live_virtual_file_objects() { return live_objects.load(); }

namespace detail {
void count_object(long delta) { live_objects += delta; }
}  // namespace detail

namespace {

using detail::com_guard;

// Writes a new object to `out` for the caller to own; E_POINTER without a place to write it.
template <class Interface, class Make>
HRESULT hand_out(Interface** out, Make make) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  return com_guard([&] {
    *out = make();
    return S_OK;
  });
}

// What a cut-off object answers where it would hand out another.
template <class Interface>
HRESULT refuse(Interface** out) noexcept {
  // The out pointer is cleared even on refusal, so the caller never keeps a stale value.
  if (out) *out = nullptr;
  return HandedOutObjects::kCutOff;
}

// A read-only IStream over one file; every read, seek and copy goes to its VirtualFileStreamCore,
// which keeps the position.
class VirtualFileStream final : public IStream, detail::ComObjectBase {
 public:
  VirtualFileStream(std::shared_ptr<HandedOutObjects> handed_out, std::unique_ptr<VirtualFileStreamCore> core)
      : ComObjectBase(std::move(handed_out)), core_(std::move(core)) {
    aggregate_marshaler(static_cast<IStream*>(this));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // IStream derives from ISequentialStream, so one pointer serves both interfaces.
    if (IsEqualIID(iid, IID_IStream) || IsEqualIID(iid, IID_ISequentialStream)) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    return query_common(iid, static_cast<IStream*>(this), out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG cb, ULONG* read) override {
    // Zeroed before the cut-off check so a refused call never leaves the caller with a stale
    // count.
    if (read) *read = 0;
    if (cut_off()) return HandedOutObjects::kCutOff;
    return com_guard([&] {
      std::uint32_t delivered = 0;
      HResult result = core_->read(static_cast<std::byte*>(buffer), cb, &delivered);
      // Copied even on failure: the core reports the bytes it delivered before failing, and they
      // stay delivered.
      if (read) *read = delivered;
      return result;
    });
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
    if (written) *written = 0;
    // Writes are refused and report nothing written; the stream only ever gives out the file.
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* new_position) override {
    // Seek does not check cut_off; it only moves the position, and new_position is written only on
    // success.
    return com_guard([&] {
      std::uint64_t at = 0;
      HResult result = core_->seek(move.QuadPart, origin, &at);
      if (SUCCEEDED(result) && new_position) new_position->QuadPart = at;
      return result;
    });
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override {
    if (cut_off()) return HandedOutObjects::kCutOff;
    return com_guard([&] {
      // Adapts the target's Write to the core's sink, passing back how many bytes the target took.
      VirtualFileStreamCore::Sink sink = [target](const std::byte* data, std::uint32_t length, std::uint32_t* put) {
        ULONG count = 0;
        HRESULT result = target->Write(data, length, &count);
        *put = count;
        return result;
      };
      std::uint64_t copied_in = 0, copied_out = 0;
      // A null target passes no sink, so the core answers E_POINTER; both counts come back even
      // when the copy stops early.
      HResult result = core_->copy_to(target ? &sink : nullptr, cb.QuadPart, &copied_in, &copied_out);
      if (read) read->QuadPart = copied_in;
      if (written) written->QuadPart = copied_out;
      return result;
    });
  }
  // Nothing is ever written, so there is nothing to commit.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (!stat) return E_POINTER;
    // Zeroing leaves the name pointer null, so the caller has no name to free; only the type and
    // the size are filled, whatever flag is passed.
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = core_->size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
    if (cut_off()) return refuse(out);
    // The clone starts at this stream's current position and moves on its own from then; it shares
    // the provider and the cancel flag.
    return hand_out(out, [&] { return new VirtualFileStream(handed_out(), core_->clone()); });
  }

 private:
  IUnknown* identity() override { return static_cast<IStream*>(this); }

  std::unique_ptr<VirtualFileStreamCore> core_;
};

FORMATETC to_formatetc(const FormatRequest& format) {
  return FORMATETC{format.format, nullptr, format.aspect, format.lindex, format.tymed};
}

// The list of formats a data object offers; FormatEnumCore keeps the position and the cursor
// arithmetic.
class VirtualFileFormatEnum final : public IEnumFORMATETC, detail::ComObjectBase {
 public:
  VirtualFileFormatEnum(std::shared_ptr<HandedOutObjects> handed_out, const VirtualFileFormats& ids,
                        std::size_t position)
      : ComObjectBase(std::move(handed_out)), core_(ids, position) {
    aggregate_marshaler(static_cast<IEnumFORMATETC*>(this));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IEnumFORMATETC)) {
      *out = static_cast<IEnumFORMATETC*>(this);
      AddRef();
      return S_OK;
    }
    return query_common(iid, static_cast<IEnumFORMATETC*>(this), out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  HRESULT STDMETHODCALLTYPE Next(ULONG celt, FORMATETC* formats, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    // The core is told whether the output array and the count pointer exist, so it can refuse the
    // call before anything is written.
    auto step = core_.next(celt, formats != nullptr, fetched != nullptr);
    if (FAILED(step.result)) return step.result;
    // step.first and step.count say which part of the core's format list this call delivers.
    for (std::size_t i = 0; i < step.count; ++i) formats[i] = to_formatetc(core_.formats()[step.first + i]);
    if (fetched) *fetched = static_cast<ULONG>(step.count);
    return step.result;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override { return core_.skip(celt); }
  HRESULT STDMETHODCALLTYPE Reset() override {
    core_.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** out) override {
    if (cut_off()) return refuse(out);
    // The clone continues from this list's current position.
    return hand_out(out, [&] { return new VirtualFileFormatEnum(handed_out(), core_.ids(), core_.position()); });
  }

 private:
  IUnknown* identity() override { return static_cast<IEnumFORMATETC*>(this); }

  FormatEnumCore core_;
};

// The object placed on the clipboard; it owns the VirtualFileData, and every answer about formats
// and contents comes from it.
class VirtualFileDataObject final : public IDataObject,
                                    public IDataObjectAsyncCapability,
                                    detail::ComObjectBase {
 public:
  VirtualFileDataObject(std::shared_ptr<HandedOutObjects> handed_out, std::unique_ptr<VirtualFileData> data)
      : ComObjectBase(std::move(handed_out)), data_(std::move(data)) {
    aggregate_marshaler(static_cast<IDataObject*>(this));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IDataObject)) {
      *out = static_cast<IDataObject*>(this);
    } else if (IsEqualIID(iid, __uuidof(IDataObjectAsyncCapability))) {
      *out = static_cast<IDataObjectAsyncCapability*>(this);
    } else {
      return query_common(iid, static_cast<IDataObject*>(this), out);
    }
    // One AddRef for whichever of the two interfaces was chosen.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  // IDataObject
  // Cut off, nothing is rendered: not even OLE's last rendering of a clipboard it could not empty.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    // Checked before anything else, so no request reaches the provider, and no stream is made,
    // once cut off.
    if (cut_off()) return HandedOutObjects::kCutOff;
    return com_guard([&]() -> HRESULT {
      FormatRequest request;
      // Without a FORMATETC no request is built, and query answers E_POINTER for the null it
      // receives.
      if (format) request = to_request(*format);
      if (format && !medium) return E_POINTER;
      DataAnswer answer = data_->get(format ? &request : nullptr);
      if (FAILED(answer.result)) return answer.result;
      if (answer.stream) {
        auto core = std::make_unique<VirtualFileStreamCore>(data_->provider(), data_->cancelled(), answer.stream->index,
                                                            answer.stream->size);
        medium->tymed = TYMED_ISTREAM;
        // The new stream's one reference goes to the caller inside the medium; with pUnkForRelease
        // null, ReleaseStgMedium releases it.
        medium->pstm = new VirtualFileStream(handed_out(), std::move(core));
        medium->pUnkForRelease = nullptr;
        return S_OK;
      }
      HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, answer.bytes.size());
      // GetLastError of 0 still becomes a failure, E_OUTOFMEMORY, through
      // hresult_from_win32_failure.
      if (!memory) return hresult_from_win32_failure(::GetLastError());
      void* at = ::GlobalLock(memory);
      if (!at) {
        ::GlobalFree(memory);
        return E_OUTOFMEMORY;
      }
      if (!answer.bytes.empty()) std::memcpy(at, answer.bytes.data(), answer.bytes.size());
      ::GlobalUnlock(memory);
      medium->tymed = TYMED_HGLOBAL;
      medium->hGlobal = memory;
      // With pUnkForRelease null, the receiver frees the HGLOBAL itself.
      medium->pUnkForRelease = nullptr;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // Answered even when cut off: it only checks the request and never waits or hands out an object.
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    if (!format) return data_->query(nullptr);
    FormatRequest request = to_request(*format);
    return data_->query(&request);
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (!out) return E_POINTER;
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM* medium, BOOL release) override {
    if (!medium) return E_POINTER;
    // The medium is accepted and dropped; when release is set its ownership passed to this call,
    // so it is released here.
    if (release) ::ReleaseStgMedium(medium);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    // Only the GET direction is offered; with a null out pointer the call goes on and hand_out
    // answers E_POINTER.
    if (out && direction != DATADIR_GET) {
      *out = nullptr;
      return E_NOTIMPL;
    }
    if (cut_off()) return refuse(out);
    // A new list always starts at the first format.
    return hand_out(out, [&] { return new VirtualFileFormatEnum(handed_out(), data_->formats(), 0); });
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

  // IDataObjectAsyncCapability
  HRESULT STDMETHODCALLTYPE SetAsyncMode(BOOL async) override {
    // The mode is only stored; the data object reports it back but serves GetData the same way in
    // both modes.
    data_->set_async_mode(async != FALSE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAsyncMode(BOOL* async) override {
    if (!async) return E_POINTER;
    *async = data_->async_mode() ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE StartOperation(IBindCtx*) override { return data_->start_operation(); }
  HRESULT STDMETHODCALLTYPE InOperation(BOOL* in_operation) override {
    if (!in_operation) return E_POINTER;
    *in_operation = data_->in_operation() ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EndOperation(HRESULT outcome, IBindCtx*, DWORD) override {
    // Wrapped in com_guard because a failing outcome reaches the provider's abort.
    return com_guard([&] { return data_->end_operation(outcome); });
  }

 private:
  IUnknown* identity() override { return static_cast<IDataObject*>(this); }

  static FormatRequest to_request(const FORMATETC& format) {
    // Only whether a target device was given is kept; query refuses every request that has one.
    return FormatRequest{format.cfFormat, format.dwAspect, format.lindex, format.tymed, format.ptd != nullptr};
  }

  std::unique_ptr<VirtualFileData> data_;
};

}  // namespace

HRESULT create_virtual_file_data_object(const std::vector<DescriptorEntry>& entries,
                                        std::shared_ptr<FileContents> provider,
                                        std::vector<std::byte> remote_origin,
                                        std::shared_ptr<HandedOutObjects> handed_out, IDataObject** out) noexcept {
  // Cleared at once, so every failure below leaves the caller with null.
  if (!out) return E_POINTER;
  *out = nullptr;
  return com_guard([&]() -> HRESULT {
    // The descriptor is checked before the formats are registered, as the caller expects
    // E_INVALIDARG for a selection the shell cannot take.
    auto descriptor = build_file_group_descriptor(entries);
    if (!descriptor) return descriptor.error();
    auto formats = register_virtual_file_formats();
    if (!formats) return formats.error();
    // The checked descriptor is moved in directly, so it is built only once.
    auto data = std::make_unique<VirtualFileData>(std::move(*descriptor), entries, std::move(provider),
                                                  std::move(remote_origin), *formats);
    *out = new VirtualFileDataObject(std::move(handed_out), std::move(data));
    return S_OK;
  });
}

}  // namespace brm::clipboard
