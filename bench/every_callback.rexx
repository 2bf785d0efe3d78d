/* every_callback.rexx LABEL COUNT: what Regina alone costs for a label of bench/jobs/every.rexx:
   COUNT bare RexxCallBack calls of LABEL (OnTag or OnText, the same labels) from the external
   function BenchCallBack, with a handle and a value of the records document in turn. Run under
   callgrind for two counts, the difference divided by the calls between them is Regina's share
   of one event of the every-event job, e.g.
     REGINA_ADDON_DIR=build-bench valgrind --tool=callgrind regina bench/every_callback.rexx OnTag 100000 */
if RxFuncAdd('BenchCallBack', 'quillbench', 'BenchCallBack') \= 0 then do
  say 'cannot load quillbench:' RxFuncErrMsg()
  exit 2
end
numeric digits 20
parse arg label count
tags = 0; bytes = 0
call BenchCallBack label, count, '0x9e3779b97f4a7c15', 'Record 1', 'name', '7932', 'qty'
say tags bytes
exit 0

OnTag: tags = tags + 1; return
OnText: bytes = bytes + length(arg(2)); return
