# The fuzz harnesses: fuzz/<name>_fuzz.cc each, seeds in fuzz/corpus/<name>,
# inputs that found faults in fuzz/regressions/<name>, a dictionary in
# fuzz/dict/<name>.dict when the input is text.
set(TVSIM_FUZZ_TARGETS
    tvml_model
    sbml_model
    model_settings
    mathml
    calc_obj_record
    data_val_record
    data_obj_record
    migration_record
    time_record
    naming_tables
    message_frame
    service_request)
