// The virtual-file COM objects through their vtables, in this process.
#include "clipboard/virtual_files/virtual_file_objects_win.h"

#include <gtest/gtest.h>
#include <ole2.h>
#include <shldisp.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "clipboard/clipboard_support.h"
#include "clipboard/fake_provider.h"
#include "clipboard/virtual_files/com_object_win.h"
#include "clipboard/windows/clipboard_access.h"

namespace brm::clipboard {
namespace {

using testing::FakeProvider;

// A minimal owner for a COM interface pointer that releases it on destruction. out() is used only
// on empty owners, as an out-parameter for calls that fill it.
template <class T>
struct ComPtr {
  ~ComPtr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** out() { return &p; }
  T* p = nullptr;
};

struct VirtualFileObjects : ::testing::Test {
  // Each test initialises OLE on its own thread and registers the formats. It then builds a
  // provider for one folder and two files, with an empty byte string standing for the folder, and
  // releases all of the bytes at once so that reads do not wait.
  VirtualFileObjects() {
    ::OleInitialize(nullptr);
    formats = register_virtual_file_formats().value();
    provider = std::make_shared<FakeProvider>(
        testing::make_manifest({{"Photos", files::EntryKind::directory, 0, {}},
                                {"Photos/a.jpg", files::EntryKind::file, 3, {}},
                                {"Photos/b.txt", files::EntryKind::file, 5, {}}}),
        std::vector<std::string>{"", "abc", "hello"});
    provider->release_all();
    // Keeps only a weak reference, so the tests can check when the provider is finally destroyed.
    watched = provider;
  }
  ~VirtualFileObjects() override { ::OleUninitialize(); }

  // std::exchange hands the fixture's only strong reference to the objects, which leaves watched
  // expiring exactly when the objects release the provider. The origin marker is the event id's
  // bytes, without a terminator.
  HRESULT create(IDataObject** out) {
    std::string origin = provider->manifest().event_id;
    auto entries = descriptor_entries(provider->manifest());
    return create_virtual_file_data_object(
        entries, std::exchange(provider, nullptr),
        std::vector<std::byte>(reinterpret_cast<const std::byte*>(origin.data()),
                               reinterpret_cast<const std::byte*>(origin.data()) + origin.size()),
        handed_out, out);
  }

  // A data object, and the stream of its file "Photos/a.jpg" as a paste gets it.
  void create_with_stream(ComPtr<IDataObject>& data, ComPtr<IStream>& stream) {
    ASSERT_EQ(create(data.out()), S_OK);
    // lindex 1 is Photos/a.jpg, because entry 0 is the folder.
    FORMATETC contents{formats.file_contents, nullptr, DVASPECT_CONTENT, 1, TYMED_ISTREAM};
    STGMEDIUM medium{};
    ASSERT_EQ(data->GetData(&contents, &medium), S_OK);
    // The ComPtr now owns the stream that GetData handed out, so the medium itself is not
    // released.
    stream.p = medium.pstm;
  }

  static std::string hglobal_bytes(const STGMEDIUM& medium) {
    // Copies the whole global block as GlobalSize reports it, locking it only for the copy.
    std::string bytes(::GlobalSize(medium.hGlobal), '\0');
    std::memcpy(bytes.data(), ::GlobalLock(medium.hGlobal), bytes.size());
    ::GlobalUnlock(medium.hGlobal);
    return bytes;
  }

  VirtualFileFormats formats;
  std::shared_ptr<HandedOutObjects> handed_out = std::make_shared<HandedOutObjects>();
  std::shared_ptr<FakeProvider> provider;
  std::weak_ptr<FakeProvider> watched;
};

TEST_F(VirtualFileObjects, FullPasteSequenceThroughTheVtables) {
  // Live objects are counted per process, so the test compares against the count at its start
  // rather than against zero.
  const long live_before = live_virtual_file_objects();
  {
    ComPtr<IDataObject> data;
    ASSERT_EQ(create(data.out()), S_OK);

    // Interfaces: ours, IAgileObject, IMarshal through the free-threaded marshaler, nothing else.
    ComPtr<IDataObjectAsyncCapability> async;
    ASSERT_EQ(data->QueryInterface(__uuidof(IDataObjectAsyncCapability), reinterpret_cast<void**>(async.out())), S_OK);
    for (REFIID iid : {IID_IUnknown, __uuidof(IAgileObject), IID_IMarshal}) {
      ComPtr<IUnknown> other;
      EXPECT_EQ(data->QueryInterface(iid, reinterpret_cast<void**>(other.out())), S_OK);
    }
    ComPtr<IUnknown> none;
    // A refused interface must also leave the out pointer null.
    EXPECT_EQ(data->QueryInterface(IID_IStream, reinterpret_cast<void**>(none.out())), E_NOINTERFACE);
    EXPECT_EQ(none.p, nullptr);

    // Formats the shell asks for.
    ComPtr<IEnumFORMATETC> formats_enum;
    ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, formats_enum.out()), S_OK);
    FORMATETC listed[5]{};
    ULONG fetched = 99;
    // Asking for 5 formats yields the 4 there are, and S_FALSE because fewer came back than were
    // asked for.
    EXPECT_EQ(formats_enum->Next(5, listed, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 4u);
    EXPECT_EQ(listed[0].cfFormat, formats.file_group_descriptor);
    EXPECT_EQ(listed[1].cfFormat, formats.file_contents);
    EXPECT_EQ(listed[1].tymed, static_cast<DWORD>(TYMED_ISTREAM));
    EXPECT_EQ(listed[3].lindex, -1);
    EXPECT_EQ(formats_enum->Reset(), S_OK);
    // The fetched-count pointer may be null only when a single element is asked for, so asking for
    // 2 without it is refused.
    EXPECT_EQ(formats_enum->Next(2, listed, nullptr), E_POINTER);
    // Skipping past the end still returns S_OK, and the following Next returns nothing.
    EXPECT_EQ(formats_enum->Skip(10), S_OK);
    EXPECT_EQ(formats_enum->Next(1, listed, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    ComPtr<IEnumFORMATETC> clone_enum;
    ASSERT_EQ(formats_enum->Clone(clone_enum.out()), S_OK);
    ComPtr<IEnumFORMATETC> set_enum;
    EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, set_enum.out()), E_NOTIMPL);

    FORMATETC query{formats.file_contents, nullptr, DVASPECT_CONTENT, 1, TYMED_ISTREAM};
    EXPECT_EQ(data->QueryGetData(&query), S_OK);
    // lindex 0 names the folder, which has no contents to give.
    query.lindex = 0;
    EXPECT_EQ(data->QueryGetData(&query), DV_E_LINDEX);
    query.lindex = -1;
    // lindex -1 passes only when a stream is asked for; with HGLOBAL alone it is refused.
    query.tymed = TYMED_HGLOBAL;
    EXPECT_EQ(data->QueryGetData(&query), DV_E_LINDEX);
    EXPECT_EQ(data->QueryGetData(nullptr), E_POINTER);

    // The descriptor, the drop effect and the origin marker as HGLOBALs the caller frees.
    struct Expect {
      std::uint16_t format;
      std::size_t size;
      std::string prefix;
    };
    // Three records give 4 + 3 × 592 bytes. The drop effect is the 32-bit value 1, and the origin
    // marker is the 36 characters of the event id.
    for (const Expect& e : {Expect{formats.file_group_descriptor, 4 + 3 * 592, std::string("\3\0\0\0", 4)},
                            Expect{formats.preferred_drop_effect, 4, std::string("\1\0\0\0", 4)},
                            Expect{formats.remote_origin, 36, "0b7e3c1d-5a2f-4e6b-8c9d-1e2f3a4b5c6d"}}) {
      FORMATETC format{e.format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
      STGMEDIUM medium{};
      ASSERT_EQ(data->GetData(&format, &medium), S_OK);
      EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
      EXPECT_EQ(medium.pUnkForRelease, nullptr);
      std::string bytes = hglobal_bytes(medium);
      EXPECT_EQ(bytes.size(), e.size);
      EXPECT_EQ(bytes.substr(0, e.prefix.size()), e.prefix);
      ::ReleaseStgMedium(&medium);
    }

    // The paste: an operation, one stream per file, read and copied.
    EXPECT_EQ(async->StartOperation(nullptr), S_OK);
    // Only one operation may run at a time, so a second start before the end is refused.
    EXPECT_EQ(async->StartOperation(nullptr), E_UNEXPECTED);
    // lindex 2 is Photos/b.txt, whose contents are "hello".
    FORMATETC contents{formats.file_contents, nullptr, DVASPECT_CONTENT, 2, TYMED_ISTREAM};
    STGMEDIUM medium{};
    ASSERT_EQ(data->GetData(&contents, &medium), S_OK);
    ASSERT_EQ(medium.tymed, static_cast<DWORD>(TYMED_ISTREAM));
    IStream* stream = medium.pstm;
    char buffer[16]{};
    ULONG read = 0;
    EXPECT_EQ(stream->Read(buffer, 2, &read), S_OK);
    EXPECT_EQ(std::string(buffer, read), "he");
    ComPtr<IStream> clone;
    // The clone is taken after 2 bytes have been read, so it starts at "llo".
    ASSERT_EQ(stream->Clone(clone.out()), S_OK);
    // Only 3 of the 16 requested bytes remain, and a short read reports S_FALSE.
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), S_FALSE);
    EXPECT_EQ(std::string(buffer, read), "llo");
    STATSTG stat;
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 5u);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
    ULONG written = 7;
    // The stream is read-only: Write is refused, and the written count is reset from 7 to 0.
    EXPECT_EQ(stream->Write("x", 1, &written), STG_E_ACCESSDENIED);
    EXPECT_EQ(written, 0u);
    LARGE_INTEGER move;
    move.QuadPart = -10;
    ULARGE_INTEGER at;
    // Moving 10 bytes back from position 5 would land before the start.
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_CUR, &at), E_INVALIDARG);

    ComPtr<IStream> sink;
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, sink.out()), S_OK);
    ULARGE_INTEGER all, copied_in, copied_out;
    all.QuadPart = 100;
    // The clone copies what is left from its own position, 3 bytes, even though 100 were allowed.
    EXPECT_EQ(clone->CopyTo(sink.p, all, &copied_in, &copied_out), S_OK);
    EXPECT_EQ(copied_in.QuadPart, 3u);
    EXPECT_EQ(copied_out.QuadPart, 3u);
    ::ReleaseStgMedium(&medium);  // releases the stream

    EXPECT_EQ(async->EndOperation(S_OK, nullptr, DROPEFFECT_COPY), S_OK);
    BOOL in_operation = TRUE;
    EXPECT_EQ(async->InOperation(&in_operation), S_OK);
    EXPECT_FALSE(in_operation);

    // Explorer gives up: later reads are cancelled.
    EXPECT_EQ(async->StartOperation(nullptr), S_OK);
    // An operation that ends in E_ABORT aborts the provider. After that, streams already handed
    // out fail even on bytes that had arrived, and no new operation can start. Both failures
    // return the same code.
    EXPECT_EQ(async->EndOperation(E_ABORT, nullptr, DROPEFFECT_NONE), S_OK);
    EXPECT_TRUE(watched.lock()->aborted());
    move.QuadPart = 0;
    ASSERT_EQ(clone->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(clone->Read(buffer, 1, &read), static_cast<HRESULT>(0x800704C7));
    EXPECT_EQ(async->StartOperation(nullptr), static_cast<HRESULT>(0x800704C7));

    EXPECT_EQ(data->DAdvise(nullptr, 0, nullptr, nullptr), OLE_E_ADVISENOTSUPPORTED);
    EXPECT_EQ(data->GetDataHere(&contents, &medium), E_NOTIMPL);
    FORMATETC canonical{};
    // Set to a non-null value, so that the check sees the method clear it.
    canonical.ptd = reinterpret_cast<DVTARGETDEVICE*>(1);
    EXPECT_EQ(data->GetCanonicalFormatEtc(&contents, &canonical), E_NOTIMPL);
    EXPECT_EQ(canonical.ptd, nullptr);
    STGMEDIUM given{};
    given.tymed = TYMED_HGLOBAL;
    given.hGlobal = ::GlobalAlloc(GMEM_MOVEABLE, 8);
    // With fRelease TRUE and S_OK, the object takes ownership of the global block, so the test
    // does not free it.
    EXPECT_EQ(data->SetData(&contents, &given, TRUE), S_OK);
    EXPECT_EQ(data->SetData(&contents, nullptr, TRUE), E_POINTER);
  }
  // Every object is gone, and with them the provider.
  EXPECT_EQ(live_virtual_file_objects(), live_before);
  EXPECT_TRUE(watched.expired());
}

// The end of the placing thread: what other programs still hold answers at once, and hands out
// nothing more; QueryInterface no longer offers the free-threaded marshaler, which would leave the
// objects' stubs connected.
TEST_F(VirtualFileObjects, CutOffObjectsRefuseAtOnce) {
  const long live_before = live_virtual_file_objects();
  {
    ComPtr<IDataObject> data;
    ComPtr<IStream> stream;
    ASSERT_NO_FATAL_FAILURE(create_with_stream(data, stream));
    FORMATETC contents{formats.file_contents, nullptr, DVASPECT_CONTENT, 1, TYMED_ISTREAM};
    STGMEDIUM medium{};
    ComPtr<IEnumFORMATETC> listed;
    ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, listed.out()), S_OK);

    // Cutting off everything handed out marks the shared registry. After that, every call returns
    // RPC_E_DISCONNECTED at once, and each out pointer and count it fills is reset first: they
    // start at 1 or 99 here so that the reset can be seen.
    handed_out->cut_off_all();
    EXPECT_TRUE(handed_out->cut_off());
    constexpr HRESULT kCutOff = RPC_E_DISCONNECTED;
    EXPECT_EQ(data->GetData(&contents, &medium), kCutOff);
    FORMATETC descriptor{formats.file_group_descriptor, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(data->GetData(&descriptor, &medium), kCutOff);
    IEnumFORMATETC* another_list = reinterpret_cast<IEnumFORMATETC*>(1);
    EXPECT_EQ(data->EnumFormatEtc(DATADIR_GET, &another_list), kCutOff);
    EXPECT_EQ(another_list, nullptr);
    EXPECT_EQ(listed->Clone(&another_list), kCutOff);
    EXPECT_EQ(another_list, nullptr);
    char buffer[8];
    ULONG read = 99;
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &read), kCutOff);
    EXPECT_EQ(read, 0u);
    IStream* clone = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(stream->Clone(&clone), kCutOff);
    EXPECT_EQ(clone, nullptr);
    for (IUnknown* object : {static_cast<IUnknown*>(data.p), static_cast<IUnknown*>(stream.p),
                             static_cast<IUnknown*>(listed.p)}) {
      ComPtr<IUnknown> marshaler;
      // After the cut-off, the marshaler is no longer offered, while identity queries still work.
      EXPECT_EQ(object->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(marshaler.out())), E_NOINTERFACE);
      ComPtr<IUnknown> self;
      EXPECT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(self.out())), S_OK);
    }
  }
  EXPECT_EQ(live_virtual_file_objects(), live_before);
  EXPECT_TRUE(watched.expired());
}

// Handles what is sent or posted to this thread until `done` is set.
void serve_until(HANDLE done) {
  // Returns when `done` is signalled or the wait fails. When input arrives instead, it dispatches
  // every queued message, which is how COM delivers calls into this single-threaded apartment from
  // other apartments.
  while (::MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
}

// Another apartment holds the objects as another program would, through proxies. Once cut off, its
// calls fail in COM, although this thread, which placed the objects, no longer serves any call:
// without the disconnect they would wait for it for good.
TEST_F(VirtualFileObjects, CutOffDisconnectsOtherApartments) {
  const long live_before = live_virtual_file_objects();
  {
    ComPtr<IDataObject> data;
    ComPtr<IStream> stream;
    ASSERT_NO_FATAL_FAILURE(create_with_stream(data, stream));
    // Marshalled as for another process: the free-threaded marshaler hands such a caller a proxy.
    ComPtr<IStream> marshalled_data, marshalled_stream;
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, marshalled_data.out()), S_OK);
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, marshalled_stream.out()), S_OK);
    // MSHCTX_LOCAL makes the free-threaded marshaler marshal a proxy rather than the raw pointer,
    // as it would for another process.
    ASSERT_EQ(::CoMarshalInterface(marshalled_data.p, IID_IDataObject, data.p, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL),
              S_OK);
    ASSERT_EQ(::CoMarshalInterface(marshalled_stream.p, IID_IStream, stream.p, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL),
              S_OK);

    HANDLE listed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE cut_off = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE called = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HRESULT before_list = E_FAIL, after_list = E_FAIL, after_read = E_FAIL;
    // The other thread runs in a multithreaded apartment. Every call it makes through the proxies
    // needs this thread to serve it, except those made after the cut-off.
    std::thread other([&] {
      ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      LARGE_INTEGER start{};
      IDataObject* remote_data = nullptr;
      IStream* remote_stream = nullptr;
      // Unmarshalling reads from the current position, which sits at the end after marshalling, so
      // each stream is rewound to the start first.
      marshalled_data->Seek(start, STREAM_SEEK_SET, nullptr);
      marshalled_stream->Seek(start, STREAM_SEEK_SET, nullptr);
      if (SUCCEEDED(::CoUnmarshalInterface(marshalled_data.p, IID_IDataObject,
                                           reinterpret_cast<void**>(&remote_data))) &&
          SUCCEEDED(::CoUnmarshalInterface(marshalled_stream.p, IID_IStream,
                                           reinterpret_cast<void**>(&remote_stream)))) {
        IEnumFORMATETC* list = nullptr;
        // This call succeeds only while the main thread is serving messages inside
        // serve_until(listed).
        before_list = remote_data->EnumFormatEtc(DATADIR_GET, &list);
        if (list) list->Release();
        ::SetEvent(listed);
        ::WaitForSingleObject(cut_off, INFINITE);
        list = nullptr;
        after_list = remote_data->EnumFormatEtc(DATADIR_GET, &list);
        if (list) list->Release();
        char buffer[8];
        ULONG read = 0;
        after_read = remote_stream->Read(buffer, sizeof buffer, &read);
      }
      ::SetEvent(listed);
      ::SetEvent(called);
      // Letting a proxy go is a call of COM's own into the objects' apartment, which is served again then.
      if (remote_stream) remote_stream->Release();
      // Releasing the proxies needs the main thread serving again, which it does in
      // serve_until(finished).
      if (remote_data) remote_data->Release();
      ::CoUninitialize();
      ::SetEvent(finished);
    });

    // Served here, the other thread's first call completes; the cut-off follows only after that.
    serve_until(listed);
    EXPECT_EQ(before_list, S_OK) << "the other apartment could not call the objects";
    handed_out->cut_off_all();
    ::SetEvent(cut_off);
    // This thread serves nothing meanwhile.
    EXPECT_EQ(::WaitForSingleObject(called, 1'000), WAIT_OBJECT_0)
        << "a call on a cut-off object waited for the thread that placed it";
    // Serving resumes here so that the other thread's proxy releases and CoUninitialize can
    // finish.
    serve_until(finished);
    other.join();
    for (HANDLE event : {listed, cut_off, called, finished}) ::CloseHandle(event);
    // Both calls made after the cut-off must end with a disconnection error.
    EXPECT_TRUE(testing::is_disconnection(after_list)) << std::hex << after_list;
    EXPECT_TRUE(testing::is_disconnection(after_read)) << std::hex << after_read;
  }
  EXPECT_EQ(live_virtual_file_objects(), live_before);
}

TEST_F(VirtualFileObjects, RefusedSelection) {
  // "a.txt" and "A.TXT" are the same name once case is ignored, so creation fails with
  // E_INVALIDARG and sets the out pointer to null rather than leaving the 1 placed in it.
  provider = std::make_shared<FakeProvider>(
      testing::make_manifest({{"a.txt", files::EntryKind::file, 1, {}}, {"A.TXT", files::EntryKind::file, 1, {}}}),
      std::vector<std::string>{"a", "b"});
  IDataObject* data = reinterpret_cast<IDataObject*>(1);
  EXPECT_EQ(create(&data), E_INVALIDARG);
  EXPECT_EQ(data, nullptr);
}

}  // namespace
}  // namespace brm::clipboard
