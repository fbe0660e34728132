#pragma once
// The few types, values and calls of the Windows Biometric Framework
// (winbio.dll) that the generic capture test uses, as Microsoft's API
// reference gives them: MinGW-w64 ships no winbio.h. The calls are reached
// through GetProcAddress, so only their types are declared here.

#include <windows.h>

namespace zunaro::leitores::winbio {

using WINBIO_SESSION_HANDLE = ULONG;
using WINBIO_BIOMETRIC_TYPE = ULONG;
using WINBIO_POOL_TYPE = ULONG;
using WINBIO_SESSION_FLAGS = ULONG;
using WINBIO_UNIT_ID = ULONG;
using WINBIO_BIR_PURPOSE = UCHAR;
using WINBIO_BIR_DATA_FLAGS = UCHAR;
using WINBIO_REJECT_DETAIL = ULONG;
// The sample record; its content is never looked at here.
struct WINBIO_BIR;
using PWINBIO_BIR = WINBIO_BIR*;

inline constexpr WINBIO_BIOMETRIC_TYPE WINBIO_TYPE_FINGERPRINT = 0x00000008;
inline constexpr WINBIO_POOL_TYPE WINBIO_POOL_SYSTEM = 1;
inline constexpr WINBIO_SESSION_FLAGS WINBIO_FLAG_DEFAULT = 0;
inline constexpr WINBIO_BIR_PURPOSE WINBIO_NO_PURPOSE_AVAILABLE = 0;
inline constexpr WINBIO_BIR_DATA_FLAGS WINBIO_DATA_FLAG_SIGNED = 0x04;

// HRESULT WinBioOpenSession(Factor, PoolType, Flags, UnitArray, UnitCount,
//                           DatabaseId, SessionHandle)
using WinBioOpenSession = HRESULT(WINAPI*)(WINBIO_BIOMETRIC_TYPE, WINBIO_POOL_TYPE,
                                           WINBIO_SESSION_FLAGS, WINBIO_UNIT_ID*, SIZE_T, GUID*,
                                           WINBIO_SESSION_HANDLE*);
// HRESULT WinBioCaptureSample(SessionHandle, Purpose, Flags, UnitId, Sample,
//                             SampleSize, RejectDetail)
using WinBioCaptureSample = HRESULT(WINAPI*)(WINBIO_SESSION_HANDLE, WINBIO_BIR_PURPOSE,
                                             WINBIO_BIR_DATA_FLAGS, WINBIO_UNIT_ID*, PWINBIO_BIR*,
                                             SIZE_T*, WINBIO_REJECT_DETAIL*);
// HRESULT WinBioFree(Address)
using WinBioFree = HRESULT(WINAPI*)(PVOID);
// HRESULT WinBioCloseSession(SessionHandle)
using WinBioCloseSession = HRESULT(WINAPI*)(WINBIO_SESSION_HANDLE);

}  // namespace zunaro::leitores::winbio
