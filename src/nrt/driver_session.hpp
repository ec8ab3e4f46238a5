// The framework's session class: options, configuration, identity texts and name tables of one
// driver session, its initialization sequence, and error recording on its number.
#pragma once

#include <string>
#include <string_view>

#include "nrt/error_recording.hpp"
#include "nrt/name_table.hpp"
#include "nrt/session_option_flags.hpp"
#include "nrt/visa_session.hpp"
#include "platform/ivi_config.hpp"
#include "vi_types.h"

namespace nrt {

// Adds configuration, options and identity to the VISA session it derives from, which takes this
// class as its template argument. The class takes no lock of its own; the call frame holds the
// session lock around the work. That frame casts the bound data pointer to DriverSession first and
// to the derived type second, so the address bound to a session number has to be that of the
// DriverSession part of the object.
class DriverSession : public VisaSession<DriverSession> {
public:
    ~DriverSession() override = default;

    // The order of these virtual operations is part of the class's design: derived sessions keep it.
    virtual ViStatus Initialize(const std::string& resourceName, bool idQuery, bool reset,
                                const std::string& optionString);
    virtual ViStatus Finalize();
    virtual ViSession GetSessionHandle() const;

    // The getters come in two sets: the plain ones follow later setter calls, the Initial ones
    // report the state at open.
    virtual bool GetCache() const;
    virtual bool GetInterchangeCheck() const;
    virtual bool GetQueryInstrStatus() const;
    virtual bool GetRangeCheck() const;
    virtual bool GetRecordCoercions() const;
    virtual bool GetSimulate() const;
    virtual bool GetInitialCache() const;
    virtual bool GetInitialInterchangeCheck() const;
    virtual bool GetInitialQueryInstrStatus() const;
    virtual bool GetInitialRangeCheck() const;
    virtual bool GetInitialRecordCoercions() const;
    virtual bool GetInitialSimulate() const;
    // A setter only stores the flag. It sends nothing to the instrument and leaves the initial
    // flags alone.
    virtual void SetCache(bool value);
    virtual void SetInterchangeCheck(bool value);
    virtual void SetQueryInstrStatus(bool value);
    virtual void SetRangeCheck(bool value);
    virtual void SetRecordCoercions(bool value);
    virtual void SetSimulate(bool value);

    virtual std::string& OptionString();
    virtual std::string& ResourceName();
    virtual std::string& LogicalName();
    virtual std::string& IoResourceDescriptor();
    virtual std::string& DriverSetup();
    virtual std::string& InstrumentManufacturer();
    virtual std::string& InstrumentModel();
    virtual std::string& InstrumentSerialNumber();
    virtual std::string& InstrumentFirmwareRevision();

    virtual ViInt32 GetOpenTimeout() const;
    virtual bool IsInterchangeCheckSupported() const;

    // The finders return false and leave the output untouched when the name is absent. A caller
    // can therefore preset a default: with value at 10.0 and no matching entry, it is still 10.0
    // afterwards.
    virtual bool FindDriverSetupOption(const std::string& key, std::string& value) const;
    virtual bool FindInitialBoolean(const std::string& name, bool& value) const;
    virtual bool FindInitialInteger(const std::string& name, ViInt32& value) const;
    virtual bool FindInitialReal(const std::string& name, ViReal64& value) const;
    virtual bool FindInitialString(const std::string& name, std::string& value) const;

    // References to the live tables, not copies. A new ResolveConfiguration empties most of them,
    // so iterators into them must not be kept across it.
    virtual const NameTable<bool>& InitialBooleans() const;
    virtual const NameTable<ViInt32>& InitialIntegers() const;
    virtual const NameTable<ViReal64>& InitialReals() const;
    virtual const TextTable& InitialStrings() const;
    virtual const TextTable& InherentOptionTable() const;
    virtual const TextTable& DriverSetupTable() const;
    virtual const TextTable& VirtualToPhysical() const;

    virtual std::string MapVirtualToPhysical(const std::string& name) const;
    virtual std::string MapPhysicalToVirtual(const std::string& name) const;

    virtual bool IsSupportedModel() const;

    // The returned status is what callers pass on as their own result, so an error can be recorded
    // and returned in one statement.
    virtual ViStatus RecordError(ViStatus code, MessageArgs args = {});
    virtual ViStatus RecordErrorWithDetail(ViStatus code, std::string_view detail, MessageArgs args = {});
    virtual ViStatus RecordConfigError(ViStatus code);

    // The steps of the resolution are virtual, so a derived session can replace one and keep the
    // others. A step that fails has to record its error itself, since the callers pass its status
    // on unchanged.
    virtual ViStatus ResolveConfiguration(const std::string& resourceName, const std::string& optionString);
    // The handles given to this and the other Read methods are borrowed: an implementation must
    // not dispose them.
    virtual ViStatus ReadDriverSessionProperties(IviConfigHandle session);
    virtual ViStatus ReadInitialSettings(IviConfigHandle component);
    // Called once the members of an initial settings structure have been read; it is not reached
    // when the component has no such structure.
    virtual ViStatus ApplyInitialModel();
    virtual ViStatus ParseOptionString(const std::string& optionString);
    virtual ViStatus ParseDriverSetup(const std::string& text);
    // Called for each DriverSetup entry before it enters the table. A failing status stops the
    // parse, and the entry is not stored.
    virtual ViStatus ApplyDriverSetupOption(const std::string& key, const std::string& value);
    virtual ViStatus ParseInherentOptions(const std::string& text);
    virtual ViStatus ParseBooleanOption(const std::string& name, const std::string& value, bool& flag);
    virtual ViStatus ReadVirtualNames(IviConfigHandle session);
    virtual ViStatus ReadPhysicalNames(IviConfigHandle module);

    // Read-only views for tests and diagnostics.
    const SessionOptionFlags& CurrentFlags() const { return current; }
    const SessionOptionFlags& InitialFlags() const { return initial; }
    const TextTable& PhysicalToVirtual() const { return physicalToVirtual; }
    const TextTable& PhysicalNameTable() const { return physicalNameTable; }
    bool IdQuery() const { return idQuery; }
    bool ResetRequested() const { return reset; }

protected:
    // Only stores the number. The opening is left to Initialize, because a virtual call made in a
    // base constructor does not reach the overrides of the derived session, such as its Open.
    explicit DriverSession(ViSession sessionHandle);
    // *RST, then the error queue and *OPC?: the reset at open, and ZX4127_reset of the driver
    // (which keeps the stored settings).
    ViStatus ResetInstrument();
    ViStatus RecordSkippedOptionText(const std::string& text, std::size_t begin, std::size_t end,
                                     std::size_t optionBegin);

private:
    // Expects an initialized store and leaves closing it to ResolveConfiguration, so it can return
    // from any point.
    ViStatus ResolveFromStore(IviConfigHandle store, const std::string& resourceName, const std::string& optionString);

    ViSession sessionHandle;
    bool idQuery = false;
    bool reset = false;
    SessionOptionFlags current;
    // Copied from the current flags once, at the end of a successful resolution.
    SessionOptionFlags initial;
    ViInt32 openTimeout = kIoTimeoutMs;
    // While this is false, Initialize refuses a configuration that turns interchange checking on.
    bool interchangeCheckSupported = false;
    std::string optionString;
    std::string resourceName;
    // Holds the given name only if the store has a driver session under it. For "GPIB0::22::INSTR"
    // without such an entry, this stays empty and ioResourceDescriptor receives the text instead.
    std::string logicalName;
    std::string ioResourceDescriptor;
    std::string driverSetup;
    std::string instrumentManufacturer;
    // Has several writers, each replacing the last: a Model entry in a driver setup, the "model"
    // initial setting, and the default for simulation if it is still empty. Initialize then passes
    // it to the identity query, and the model check uses what it holds after that.
    std::string instrumentModel;
    std::string instrumentSerialNumber;
    std::string instrumentFirmwareRevision;
    // This table and the six after it are emptied at the start of each resolution, so they
    // describe the latest one only.
    TextTable inherentOptionTable;
    TextTable driverSetupTable;
    NameTable<bool> initialBooleans;
    NameTable<ViInt32> initialIntegers;
    NameTable<ViReal64> initialReals;
    TextTable initialStrings;
    TextTable virtualToPhysical;
    TextTable physicalToVirtual;
    TextTable physicalNameTable;
};

}  // namespace nrt
