insert into lbr2.EMPLOYEENOTE
(
  EMPLOYEE,
  COMMENT,
  NOTEDATE,
  MODIFIED,
  MODIFIER
)
values(
  :EMPLOYEE,
  :COMMENT,
  :NOTEDATE,
  timestamp(current date, current time),
  :MODIFIER
)