delete from lbr2.employeenote
where
  employee=:EMPLOYEE
  and NOTEDATE=:NOTEDATE
  and MODIFIED=:MODIFIED
  and MODIFIER=:MODIFIER