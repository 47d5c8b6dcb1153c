#ifndef TVSIM_XML_MODEL_READER_H_
#define TVSIM_XML_MODEL_READER_H_

namespace base {
class Message;
}  // namespace base

namespace xml {

class ModelConfig;

// The settings pre-read: reads a model file's language, integration method,
// simulated length and step with their unit names, random seed, table of
// model variables and time-unit options in one streaming pass, without
// building the full model.
class ModelReader {
 public:
  // Keeps the path pointer itself (the text must outlive the reader) and the
  // message (not owned). The path must not be null.
  ModelReader(const char* file_path, base::Message* message);
  ~ModelReader() {}
  ModelReader(const ModelReader&) = delete;
  ModelReader& operator=(const ModelReader&) = delete;

  // Parses the file anew and, on success, fills `config`: language,
  // integration, length and its unit name, step and its unit name, the seed
  // when the model fixes one, the variable table (whose ownership passes to
  // the holder of `config`) and appends the time-unit options. A well-formed
  // file without a TVML or SBML model element succeeds with language UNKNOWN
  // and the defaults.
  //
  // False, with an error in the message and `config` untouched, when the
  // file cannot be read, is not well-formed XML, or holds values the
  // pre-read refuses.
  bool Parse(ModelConfig* config);

  // As Parse, for a caller that needs only the language and the run
  // settings (integration, length, step, seed): the pass ends where a TVML
  // model's header ends, so that a large model is not read a second time
  // before it is loaded. What follows the header (modules, units) is
  // neither read nor checked, and the variable table and the time-unit
  // options hold only what came before. An SBML file is read whole, as by
  // Parse.
  bool ParseRunSettings(ModelConfig* config);

 private:
  bool Read(ModelConfig* config, bool run_settings_only);

  const char* file_path_;   // not owned
  base::Message* message_;  // not owned
};

}  // namespace xml

#endif  // TVSIM_XML_MODEL_READER_H_
