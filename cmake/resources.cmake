# Placeholder until the resource compiler step lands: no resources.
set(KTX_RESOURCE_SOURCES "")
